// The one shape of every failure the screens handle.
export interface AppError {
  // An error kind of the back end, or "unknown" for a failure that came as text.
  code: string;
  message: string;
  detail?: string | null;
}

// A back-end ErrorBody already has the shape and is returned as the same object;
// anything else (the plain text of an unknown command or bad arguments, a thrown
// script error, null) becomes code "unknown" with its text as message and detail.
export function toAppError(value: unknown): AppError {
  if (typeof value === 'object' && value !== null && 'code' in value && 'message' in value) {
    return value as AppError;
  }
  const text = typeof value === 'string' ? value : textOf(value);
  return { code: 'unknown', message: text, detail: text };
}

// String() throws for objects without a usable toString (Object.create(null));
// a catch branch must still get its error.
function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}
