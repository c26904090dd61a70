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

// This build presents itself as the Windows build whatever web view it runs
// in: its texts, title bar and keys are the Windows ones, adapted to read right
// on Linux. The web view's own user agent is still at hand for what needs it.
export const userAgentPlatform = platformFlags(typeof navigator === 'undefined' ? '' : navigator.userAgent);
const flags = platformFlags('Windows');

export const { isWindows, isAndroid, isLinux, isMac, touchUi } = flags;
