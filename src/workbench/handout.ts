// "导出讲义": what the handout dialog asks the service for and the name the file is saved under,
// the same name the service gives it.

export type HandoutCopy = 'student' | 'teacher';
export type HandoutFormat = 'docx' | 'pdf';

export interface HandoutChoice {
  copy: HandoutCopy;
  format: HandoutFormat;
  vocab: boolean;
  sentences: boolean;
  stats: boolean;
  notes: boolean;
}

export const DEFAULT_HANDOUT: HandoutChoice = {
  copy: 'student',
  format: 'docx',
  vocab: true,
  sentences: true,
  stats: true,
  notes: true,
};

/** Where a handout is asked for: a teacher's own review, or the review a share link holds. */
export type HandoutSource = { reviewId: number } | { shareToken: string };

/** The handout's address; `format` "png" asks for the first page as a picture (the preview). */
export function handoutPath(source: HandoutSource, c: HandoutChoice, format: HandoutFormat | 'png' = c.format): string {
  const on = (b: boolean) => (b ? '1' : '0');
  // The token goes in as the address spelled it, as the share's own read does.
  const base = 'reviewId' in source ? `/api/reviews/${source.reviewId}` : `/api/share/${source.shareToken}`;
  return (
    `${base}/handout?format=${format}&copy=${c.copy}` +
    `&vocab=${on(c.vocab)}&sentences=${on(c.sentences)}&stats=${on(c.stats)}&notes=${on(c.notes)}`
  );
}

const NOT_IN_NAMES = new Set(['\\', '/', ':', '*', '?', '"', '<', '>', '|']);

/** The longest title part of a file name in UTF-8 bytes, as the service cuts it. */
const MAX_NAME_TITLE_BYTES = 200;

const utf8Bytes = (c: number) => (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);

/**
 * The part of a file name a title gives, for every download and saved file named after a review:
 * what no file system takes becomes "_", a title too long for a file system's 255 bytes a name is
 * cut at a whole character (room is left for a suffix and a " (2)"), leading and trailing dots and
 * spaces go; `fallback` when nothing is left.
 */
export function fileTitle(title: string, fallback = '讲评'): string {
  let name = '';
  let bytes = 0;
  for (const ch of title) {
    const c = ch.codePointAt(0) ?? 0;
    const bad = c < 0x20 || c === 0x7f || (c >= 0x80 && c < 0xa0) || c === 0xfffd || NOT_IN_NAMES.has(ch);
    bytes += bad ? 1 : utf8Bytes(c);
    if (bytes > MAX_NAME_TITLE_BYTES) break;
    name += bad ? '_' : ch;
  }
  return name.replace(/^[. ]+|[. ]+$/g, '') || fallback;
}

/** "{title}-学生版.docx". */
export function handoutFileName(title: string, copy: HandoutCopy, format: HandoutFormat): string {
  return `${fileTitle(title)}-${copy === 'teacher' ? '教师版' : '学生版'}.${format}`;
}
