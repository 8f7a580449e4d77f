// The pieces of the account screens: the card each is drawn on, one labelled entry (the label, the
// input, and what stands beside or below it), and a form's error line.
import type { ComponentChildren, JSX } from 'preact';
import { EMAIL_PATTERN_ATTR } from './accountRules';

type InputProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, 'id' | 'class' | 'value' | 'onInput'>;

interface Props extends InputProps {
  id: string;
  label: ComponentChildren;
  value: string;
  /** Every change, after `keep` when given. */
  onText?: (text: string) => void;
  /** What of a typed text the entry keeps (digits only, a length cap); the entry shows only that. */
  keep?: (text: string) => string;
  /** Classes of the input besides "input". */
  inputClass?: string;
  /** A control on the input's row, and that row's class. */
  beside?: { rowClass: string; control: ComponentChildren };
  hint?: ComponentChildren;
}

export function Field({ id, label, onText, keep, inputClass, beside, hint, ...input }: Props) {
  const onInput = (e: JSX.TargetedEvent<HTMLInputElement>) => {
    const typed = e.currentTarget.value;
    const kept = keep ? keep(typed) : typed;
    // The DOM must be corrected even when the kept value equals the state (no re-render then).
    if (kept !== typed) e.currentTarget.value = kept;
    onText?.(kept);
  };
  const entry = <input id={id} class={inputClass ? `input ${inputClass}` : 'input'} {...input} onInput={onInput} />;
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      {beside ? (
        <div class={`row ${beside.rowClass}`}>
          {entry}
          {beside.control}
        </div>
      ) : (
        entry
      )}
      {hint && <p class="hint">{hint}</p>}
    </div>
  );
}

/** The sign-in address, which the form needs and the browser checks for its shape. */
export function EmailField(props: Pick<Props, 'id' | 'value' | 'onText' | 'autocomplete' | 'placeholder'>) {
  return <Field label="邮箱" type="email" name="email" pattern={EMAIL_PATTERN_ATTR} required {...props} />;
}

/** A form's inline error line; nothing while there is no error. */
export function ErrorLine({ text }: { text: string }) {
  return text ? (
    <p class="error-text" role="alert">
      {text}
    </p>
  ) : null;
}

/** The card an account screen stands on, under its title; only the sign-in screen's is the large one. */
export function AuthCard({ title, large, children }: { title: string; large?: boolean; children: ComponentChildren }) {
  return (
    <div class="page page-narrow auth-page">
      <div class="card card-pad auth-card">
        <h1 class={large ? 'auth-title' : 'auth-title auth-title-sm'}>{title}</h1>
        {children}
      </div>
    </div>
  );
}
