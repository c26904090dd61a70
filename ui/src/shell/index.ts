export { Channel, invoke, listen, receive, useTransport, NO_BACK_END } from './bridge';
export type { BridgeEvent, UnlistenFn } from './bridge';
export { pageWarn } from './page_warn';
export type { Transport, TransportFactory, TransportSink } from './transport';
export { installDragRegions, isDragRegion, DRAG_REGION_ATTRIBUTE } from './drag_region';
export {
  windowClose,
  windowIsMaximized,
  windowMinimize,
  windowStartDragging,
  windowToggleMaximize,
  dialogOpen,
  dialogSave,
  type FileFilter,
} from './window';
export { installGlobalBridge } from './global';
export { clipboardReadText, clipboardWriteText } from './clipboard';
export { openFileDialog } from './dialog';
