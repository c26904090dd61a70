export { api, type Api } from './api';
export { toAppError, type AppError } from './error';
export { isAndroid, isLinux, isMac, isWindows, touchUi, platformFlags, type PlatformFlags } from './platform';
export type * from './types';
