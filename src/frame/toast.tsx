// Short self-dismissing notes through which every screen reports success and failure.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../client/api';

export type Tone = 'info' | 'ok' | 'warn' | 'bad';

/** A button on a toast, such as "撤销"; pressing it runs once and dismisses the toast. */
export interface ToastAction {
  label: string;
  run(): void;
}

export interface ToastApi {
  push(text: string, tone?: Tone | string, action?: ToastAction): void;
}

export interface ToastRecord {
  id: number;
  text: string;
  kind: string;
  action?: ToastAction;
}

/** How long a toast with a button stays: time enough to read it and reach for the button. */
export const ACTION_TOAST_MS = 6000;

/** How long a toast of the tone stays, in ms. */
export function toastLifetime(tone: string): number {
  return tone === 'bad' || tone === 'warn' ? 4200 : 2600;
}

/** The tone a toast is drawn in; anything unknown looks like "info". */
export function toastLook(tone: string): Tone {
  return tone === 'ok' || tone === 'warn' || tone === 'bad' ? tone : 'info';
}

/** How every screen reports a failure: the error in the words errorText gives it, in the "bad" tone. */
export function toastFailure(toast: ToastApi, err: unknown): void {
  toast.push(errorText(err), 'bad');
}

const ToastContext = createContext<ToastApi | null>(null);

export function ToastProvider({ children }: { children: ComponentChildren }) {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const counter = useRef(0);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const dismiss = (id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  };

  const api = useMemo<ToastApi>(
    () => ({
      push(text, tone = 'info', action) {
        const id = ++counter.current;
        setToasts((list) => [...list, { id, text, kind: tone, action }]);
        timers.current.set(
          id,
          setTimeout(() => dismiss(id), action ? ACTION_TOAST_MS : toastLifetime(tone)),
        );
      },
    }),
    [],
  );

  const press = (t: ToastRecord) => {
    dismiss(t.id);
    t.action?.run();
  };

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div class="toast-stack" role="status" aria-live="polite">
        {toasts.map((t) => (
          <div key={t.id} class={`toast toast-${toastLook(t.kind)}`} data-toast-id={t.id}>
            {t.text}
            {t.action && (
              <button type="button" class="toast-action" onClick={() => press(t)}>
                {t.action.label}
              </button>
            )}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const t = useContext(ToastContext);
  if (!t) throw new Error('useToast 必须在 ToastProvider 内使用');
  return t;
}
