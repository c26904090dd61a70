export { NewTabPage } from './NewTabPage';
export { TerminalTabView } from './TerminalTabView';
export { PromptDialog } from './PromptDialog';
export { RunGroupView } from '../progress/ConnectionProgress';
