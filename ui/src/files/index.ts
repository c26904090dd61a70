export { FileManager } from './FileManager';
export { ExternalEditDialogs } from './ExternalEditDialogs';
export { discardTabExternalFiles, useExternalFiles } from './external';
export { InterruptedTransfersDialog, routeOsFileDrop, showInterruptedTransfers } from './transfers';

// Registers what the file manager adds to the terminal tabs.
import './terminal_tab';
