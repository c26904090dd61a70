import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useT } from '../i18n';
import { classNames } from '../kit';

export const INTRO_FIRST_CHAR_MS = 820;
export const INTRO_CHAR_MS = 42;
export const INTRO_LEAVE_AFTER_MS = 3300;
export const INTRO_EXIT_MS = 520;

const STAGE_W = 720;
const STAGE_H = 420;
const MARK = { x: 360, y: 168 };
export const introNodes = [
  { name: 'web-1', x: 96, y: 66 },
  { name: 'db-main', x: 58, y: 214 },
  { name: 'cache', x: 150, y: 340 },
  { name: 'api', x: 624, y: 58 },
  { name: 'build', x: 664, y: 206 },
  { name: 'backup', x: 570, y: 344 },
];

const delay = (base: number, i: number): CSSProperties => ({ animationDelay: `${(base + 0.13 * i).toFixed(2)}s` });

// The program's mark in its 64 × 64 drawing; the intro's has the gradient and
// the inner outline, the welcome screen's a flat square.
export function KelvoMark({ size, flat }: { size: number; flat?: boolean }) {
  return (
    <svg viewBox="0 0 64 64" width={size} height={size} aria-hidden="true">
      {!flat && (
        <defs>
          <linearGradient id="kelvo-mark-fill" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stopColor="var(--bg-4)" />
            <stop offset="1" stopColor="var(--bg-2)" />
          </linearGradient>
        </defs>
      )}
      <rect width="64" height="64" rx="15" fill={flat ? 'var(--bg-3)' : 'url(#kelvo-mark-fill)'} />
      {!flat && <rect x="0.5" y="0.5" width="63" height="63" rx="14.5" fill="none" stroke="var(--line-strong)" />}
      <path
        className={flat ? undefined : 'intro-chevron'}
        d="M18 23 L30 32 L18 41"
        fill="none"
        stroke="var(--accent)"
        strokeWidth="5"
        strokeLinecap="round"
        strokeLinejoin="round"
        pathLength={1}
      />
      <rect
        className={flat ? 'welcome-cursor' : 'intro-cursor'}
        x="34"
        y="38.5"
        width="14"
        height="5"
        rx="2.5"
        fill="var(--text)"
      />
    </svg>
  );
}

export function Intro({ onDone }: { onDone(): void }) {
  const t = useT();
  const hello = t('intro.hello');
  const [typed, setTyped] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const leaveRef = useRef<(() => void) | null>(null);

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    for (let i = 1; i <= hello.length; i++) {
      timers.push(setTimeout(() => setTyped(i), INTRO_FIRST_CHAR_MS + (i - 1) * INTRO_CHAR_MS));
    }
    return () => timers.forEach(clearTimeout);
  }, [hello]);

  useEffect(() => {
    let done: ReturnType<typeof setTimeout> | undefined;
    let left = false;
    const leave = () => {
      if (left) return;
      left = true;
      setLeaving(true);
      done = setTimeout(onDone, INTRO_EXIT_MS);
    };
    const timer = setTimeout(leave, INTRO_LEAVE_AFTER_MS);
    window.addEventListener('keydown', leave);
    leaveRef.current = leave;
    return () => {
      clearTimeout(timer);
      if (done) clearTimeout(done);
      window.removeEventListener('keydown', leave);
      leaveRef.current = null;
    };
  }, [onDone]);

  return (
    <div
      className={classNames('intro', leaving && 'leaving')}
      aria-hidden="true"
      data-testid="intro"
      onClick={() => leaveRef.current?.()}
    >
      <div className="intro-stage">
        <svg className="intro-lines" viewBox={`0 0 ${STAGE_W} ${STAGE_H}`}>
          {introNodes.map((node, i) => {
            const d = `M${MARK.x} ${MARK.y} L${node.x} ${node.y}`;
            return (
              <g key={node.name}>
                <path className="intro-line" d={d} pathLength={1} style={delay(1.05, i)} />
                <circle className="intro-packet" r="3" style={{ ...delay(1.25, i), offsetPath: `path('${d}')` }} />
              </g>
            );
          })}
        </svg>
        {introNodes.map((node, i) => (
          <div
            key={node.name}
            className="intro-node"
            style={{ left: `${(node.x / STAGE_W) * 100}%`, top: `${(node.y / STAGE_H) * 100}%`, ...delay(0.95, i) }}
          >
            <span className="intro-dot" style={delay(1.7, i)} />
            {node.name}
          </div>
        ))}
        <div className="intro-mark">
          <span className="intro-ring" />
          <span className="intro-ring late" />
          <KelvoMark size={64} />
        </div>
        <div className="intro-words" style={{ top: `${(246 / STAGE_H) * 100}%` }}>
          <div className="intro-hello">
            {hello.slice(0, typed)}
            <span className="intro-caret" />
          </div>
          <div className="intro-tagline">{t('intro.tagline')}</div>
        </div>
      </div>
      <div className="intro-skip">{t('intro.skip')}</div>
    </div>
  );
}
