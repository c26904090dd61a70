import { CircleCheck, Info, TriangleAlert } from 'lucide-react';
import { visibleText } from '../i18n';
import { useUi, type ToastKind } from '../stores/ui';

const ICONS: Record<ToastKind, typeof Info> = { error: TriangleAlert, success: CircleCheck, info: Info };

export function Toasts() {
  const toasts = useUi((s) => s.toasts);
  const dismiss = useUi((s) => s.dismissToast);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((toast) => {
        const Icon = ICONS[toast.kind];
        return (
          <div key={toast.id} className={`toast ${toast.kind}`} onClick={() => dismiss(toast.id)}>
            <Icon size={16} />
            <div className="toast-main">
              {/* A toast often names what came from outside: a file, a server's error, a peer. */}
              <div>{visibleText(toast.text)}</div>
              {toast.detail && <div className="detail selectable">{visibleText(toast.detail)}</div>}
            </div>
          </div>
        );
      })}
    </div>
  );
}
