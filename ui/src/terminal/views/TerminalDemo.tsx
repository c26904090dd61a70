// The picture of the terminal tip: a line typed with its grey suggestion and the
// list under it, on a five-second loop (still and complete with reduced motion).
export function TerminalDemo() {
  return (
    <div className="term-demo" aria-hidden="true">
      <div className="term-demo-line">
        <span className="term-demo-prompt">~$&nbsp;</span>
        <span className="term-demo-typed">doc</span>
        <span className="term-demo-ghost">ker compose up -d</span>
        <span className="term-demo-cursor" />
      </div>
      <div className="term-demo-list">
        <div className="term-demo-item first">docker ps</div>
        <div className="term-demo-item second">docker compose up -d</div>
        <div className="term-demo-item">docker logs -f web</div>
      </div>
      <div className="term-demo-keys">
        <kbd className="term-demo-down">↓</kbd>
        <kbd className="term-demo-tab">Tab</kbd>
      </div>
    </div>
  );
}
