// The page's warnings: written to its console and handed to the program's log,
// where they stand in the area "page". The bridge installs the hand-over, so
// this file imports nothing and the transports can warn through it too.

let forward: ((text: string) => void) | undefined;

export function forwardPageWarnings(to: (text: string) => void): void {
  forward = to;
}

export function pageWarn(text: string, detail?: unknown): void {
  const line = detail === undefined ? text : `${text}: ${String(detail)}`;
  console.warn(`kelvo: ${line}`);
  forward?.(line);
}
