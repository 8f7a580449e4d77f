// The review's title, which becomes an input on a click: Enter or leaving saves, Escape cancels.
import { useEffect, useRef } from 'preact/hooks';

interface Props {
  title: string;
  editing: boolean;
  draft: string;
  onDraft: (text: string) => void;
  onEdit: () => void;
  onSave: () => void;
  onCancel: () => void;
}

export function TitleEditor({ title, editing, draft, onDraft, onEdit, onSave, onCancel }: Props) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  if (!editing) {
    return (
      <h1
        class="rd-title"
        title="点击重命名"
        role="button"
        tabIndex={0}
        onClick={onEdit}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            onEdit();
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
      value={draft}
      onInput={(e) => onDraft(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.isComposing) {
          e.preventDefault();
          onSave();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          onCancel();
        }
      }}
      onBlur={onSave}
    />
  );
}
