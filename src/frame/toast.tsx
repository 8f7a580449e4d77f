// Toast service. FIXME: stub with the final signatures.
import { createContext, type ComponentChildren } from 'preact';
import { useContext } from 'preact/hooks';

export type Tone = 'info' | 'ok' | 'bad';
export interface ToastApi {
  push(text: string, tone?: Tone | string): void;
}

const ToastContext = createContext<ToastApi | null>(null);

export function ToastProvider({ children }: { children: ComponentChildren }) {
  return <ToastContext.Provider value={{ push: () => {} }}>{children}</ToastContext.Provider>;
}

export function useToast(): ToastApi {
  const t = useContext(ToastContext);
  if (!t) throw new Error('useToast 必须在 ToastProvider 内使用');
  return t;
}
