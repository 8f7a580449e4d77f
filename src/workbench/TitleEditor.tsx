// The review's title, which becomes an input on a click: Enter or leaving saves, Escape cancels.
import { useEffect, useRef, useState } from 'preact/hooks';

type Phase = 'idle' | 'editing' | 'saving';

export interface TitleEdit {
  editing: boolean;
  draft: string;
  begin(title: string): void;
  type(draft: string): void;
  cancel(): void;
  commit(): Promise<void>;
}

/**
 * The title's editing as one state, the phase and the draft. Two events can arrive before the
 * next render (Enter, then the blur of the input it removes; Escape, then that blur), so the
 * handlers read the state from a ref that every change writes together with it.
 */
export function useTitleEdit(save: (title: string) => Promise<boolean>): TitleEdit {
  const [state, setState] = useState<{ phase: Phase; draft: string }>({ phase: 'idle', draft: '' });
  const latest = useRef(state);
  const put = (phase: Phase, draft: string) => {
    latest.current = { phase, draft };
    setState(latest.current);
  };
  return {
    editing: state.phase !== 'idle',
    draft: state.draft,
    begin: (title) => put('editing', title),
    type: (draft) => put(latest.current.phase, draft),
    cancel: () => put('idle', ''),
    commit: async () => {
      // Enter and the blur that may follow it send one request, Escape none.
      if (latest.current.phase !== 'editing') return;
      put('saving', latest.current.draft);
      const ok = await save(latest.current.draft);
      put(ok ? 'idle' : 'editing', ok ? '' : latest.current.draft);
    },
  };
}

export function TitleEditor({ title, edit }: { title: string; edit: TitleEdit }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (edit.editing) input.current?.focus();
  }, [edit.editing]);

  if (!edit.editing) {
    return (
      <h1
        class="rd-title"
        title="点击重命名"
        role="button"
        tabIndex={0}
        onClick={() => edit.begin(title)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            edit.begin(title);
          }
        }}
      >
        {title}
      </h1>
    );
  }
  return (
    <input
      ref={input}
      class="rd-title-input"
      aria-label="讲评标题"
      value={edit.draft}
      onInput={(e) => edit.type(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          void edit.commit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          edit.cancel();
        }
      }}
      onBlur={() => void edit.commit()}
    />
  );
}
