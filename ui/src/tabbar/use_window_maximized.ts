import { useEffect, useState } from 'react';
import { windowIsMaximized } from '../shell';

// Whether the window is maximised: read when the controls appear and after every
// resize. A failed read keeps the flag as it was.
export function useWindowMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () => {
      windowIsMaximized().then(
        (value) => {
          if (live && typeof value === 'boolean') setMaximized(value);
        },
        () => {},
      );
    };
    read();
    window.addEventListener('resize', read);
    return () => {
      live = false;
      window.removeEventListener('resize', read);
    };
  }, []);
  return maximized;
}
