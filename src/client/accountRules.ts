// Input rules shared by the sign-in, reset and profile screens.

/** One run without white space or "@", an "@", then such a run holding at least one inner full stop. */
export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The same rule for the `pattern` attribute, which the browser anchors itself. */
export const EMAIL_PATTERN_ATTR = '[^\\s@]+@[^\\s@]+\\.[^\\s@]+';

export function isEmail(text: string): boolean {
  return EMAIL_PATTERN.test(text);
}

/** Keeps the digits 0–9 of what was typed, at most the first six. */
export function filterCode(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, 6);
}

export const CODE_RESEND_SECONDS = 60;

export function sendCodeLabel(countdown: number): string {
  return countdown > 0 ? `${countdown} 秒后重发` : '获取验证码';
}

export const PASSWORD_MIN = 8;

/** The refusal for a new password and its confirmation, or null when both may be sent. */
export function newPasswordError(password: string, confirmation: string): string | null {
  // .length counts UTF-16 code units, which is the unit the rule is stated in.
  if (password.length < PASSWORD_MIN) return '密码至少 8 位';
  if (password !== confirmation) return '两次输入的密码不一致';
  return null;
}

export const NAME_MAX = 20;

/** Cuts a name entry to its limit without splitting a surrogate pair left dangling at the end. */
export function clampName(text: string): string {
  if (text.length <= NAME_MAX) return text;
  const cut = text.slice(0, NAME_MAX);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** "保存" is offered only for a changed name while no rename runs. */
export function canSaveName(entry: string, current: string | undefined, renaming: boolean): boolean {
  return !renaming && entry !== (current ?? '');
}
