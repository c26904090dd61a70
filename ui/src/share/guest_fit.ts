// The guest's terminal keeps the host's geometry; only its font shrinks so
// that the host's columns and rows fit the window.
export const MIN_GUEST_FONT = 6;
const FALLBACK_WIDTH_RATIO = 0.6;
const SLACK_X = 16;
const SLACK_Y = 12;

// The width of `M` in the font, as a share of the font size.
export function glyphWidthRatio(fontFamily: string): number {
  try {
    const context = document.createElement('canvas').getContext('2d');
    if (!context) return FALLBACK_WIDTH_RATIO;
    context.font = `100px ${fontFamily}`;
    const width = context.measureText('M').width;
    return width > 0 ? width / 100 : FALLBACK_WIDTH_RATIO;
  } catch {
    return FALLBACK_WIDTH_RATIO;
  }
}

// Never above the user's own size, never below 6, cut down to one decimal.
export function guestFontSize(
  container: { width: number; height: number },
  size: { cols: number; rows: number },
  user: { fontSize: number; lineHeight: number },
  ratio: number,
): number {
  const fit = Math.min(
    (container.width - SLACK_X) / (size.cols * ratio),
    (container.height - SLACK_Y) / (size.rows * user.lineHeight),
  );
  if (fit > user.fontSize) return user.fontSize;
  return Math.max(MIN_GUEST_FONT, Math.floor(fit * 10) / 10);
}
