// What the file manager adds to a terminal tab: files dropped on it, the
// manager and the editor over it, the questions about files edited in other
// apps, and the end of those working copies with the tab.
import { lazy, Suspense } from 'react';
import { isLocalTab } from '../stores/hosts';
import { registerTerminalContribution, type TabViewProps } from '../terminal';
import { ExternalEditDialogs } from './ExternalEditDialogs';
import { discardTabExternalFiles } from './external';
import { FileManager } from './FileManager';
import { dropFilesOnTab } from './transfers';

// The editor brings its language data and modes: fetched when a file is first opened.
const FileEditor = lazy(() => import('./editor/FileEditor').then((module) => ({ default: module.FileEditor })));

function TabFiles({ tab, active }: TabViewProps) {
  return (
    <>
      {tab.files && !isLocalTab(tab) && <FileManager tab={tab} active={active} />}
      {tab.editor !== null && (
        <Suspense fallback={null}>
          <FileEditor key={tab.editor.path} tab={tab} active={active} />
        </Suspense>
      )}
      {active && <ExternalEditDialogs tab={tab} />}
    </>
  );
}

registerTerminalContribution({
  id: 'files',
  dispose: discardTabExternalFiles,
  dropFiles: dropFilesOnTab,
  views: { cover: TabFiles },
});
