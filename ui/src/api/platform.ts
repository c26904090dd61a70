// Platform flags, read once from the web view's user agent.
export interface PlatformFlags {
  isWindows: boolean;
  isAndroid: boolean;
  isLinux: boolean;
  isMac: boolean;
  touchUi: boolean;
}

export function platformFlags(userAgent: string): PlatformFlags {
  const ua = userAgent.toLowerCase();
  const isWindows = ua.includes('windows');
  const isAndroid = ua.includes('android');
  const isLinux = !isWindows && ua.includes('linux') && !isAndroid;
  const isMac = !isWindows && !isLinux && !isAndroid;
  return { isWindows, isAndroid, isLinux, isMac, touchUi: isAndroid };
}

const flags = platformFlags(typeof navigator === 'undefined' ? '' : navigator.userAgent);

export const { isWindows, isAndroid, isLinux, isMac, touchUi } = flags;
