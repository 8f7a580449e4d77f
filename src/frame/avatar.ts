import type { User } from '../client/session';

const WORDMARK = 'Lumora English Review Workspace';

function firstChar(s: string | undefined | null): string {
  // By code point, so a name that starts with a character outside the BMP is not cut in half.
  return s ? (Array.from(s)[0] ?? '') : '';
}

/** The one upper-case letter in the avatar circle: from the name, else the e-mail, else the wordmark. */
export function avatarLetter(user: Pick<User, 'username' | 'email'> | null | undefined): string {
  return (firstChar(user?.username) || firstChar(user?.email) || firstChar(WORDMARK)).toUpperCase();
}
