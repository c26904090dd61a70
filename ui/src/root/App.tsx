import { StatusLine } from './StatusLine';
import { TitleBar } from './TitleBar';

export function App() {
  return (
    <div className="app">
      <TitleBar />
      <main className="app-body">
        <StatusLine />
      </main>
    </div>
  );
}
