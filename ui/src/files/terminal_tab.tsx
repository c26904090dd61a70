// What the file manager adds to a terminal tab: files dropped on it, the
// manager and the editor over it, the questions about files edited in other
// apps, and the end of those working copies with the tab.
import { isLocalTab } from '../stores/hosts';
import { registerTerminalContribution, type TabViewProps } from '../terminal';
import { FileEditor } from './editor/FileEditor';
import { ExternalEditDialogs } from './ExternalEditDialogs';
import { discardTabExternalFiles } from './external';
import { FileManager } from './FileManager';
import { dropFilesOnTab } from './transfers';

function TabFiles({ tab, active }: TabViewProps) {
  return (
    <>
      {tab.files && !isLocalTab(tab) && <FileManager tab={tab} />}
      {tab.editor !== null && <FileEditor key={tab.editor.path} tab={tab} />}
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
