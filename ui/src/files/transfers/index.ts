export {
  createOsDropRouter,
  dropFilesOnTab,
  dropPathsText,
  dropPoint,
  routeOsFileDrop,
  shellKindOf,
  shellQuote,
  type DragDropEvent,
  type FilesPayload,
  type ShellKind,
} from './drops';
export { InterruptedTransfersDialog } from './InterruptedDialog';
export { showInterruptedTransfers, useInterrupted } from './interrupted';
export { OverwriteDialog } from './OverwriteDialog';
export {
  TRANSFER_CAPACITY,
  TransferQueue,
  nextTransferId,
  otherSide,
  transferQueueOf,
  transferWeight,
  type OverwriteAnswer,
  type QueueHost,
  type Side,
  type TransferJob,
  type TransferRowState,
} from './queue';
export { TransferRow, TransferRowList, TransferStrip } from './TransferStrip';
