export { RenameTabDialog } from './RenameTabDialog';
export { reorderStep } from './reorder';
export { TabBar, groupDot, stripItems } from './TabBar';
export { tabMenuEntries } from './tab_menu';
export { WindowControls } from './WindowControls';
