// Review files in the desktop's review folder: which ones can be opened without the service, why
// the others cannot, and which local file already became which review in the teacher's account.
import type { ReviewFolder } from '../bridge/bridge';
import { fileTitle } from '../workbench/handout';
import { asReview, type Review } from '../workbench/model';
import { isPlainObject } from '../client/api';

/** Larger files are refused before parsing: a lecture must not stall on a stray dump. */
export const LOCAL_MAX_CHARS = 20 * 1024 * 1024;

const REVIEW_FORMAT = 'velmora-review';
const SYNCED_KEY = 'lumora.local.synced';

export type LocalFile =
  { name: string; ok: true; review: Review; file: Record<string, unknown> } | { name: string; ok: false; reason: string };

/** Reads a file's text as a review, or says in a teacher's words why it cannot be opened. */
export function parseLocalReview(name: string, content: string): LocalFile {
  if (content.length > LOCAL_MAX_CHARS) {
    const mb = (content.length / (1024 * 1024)).toFixed(1);
    return { name, ok: false, reason: `文件过大（约 ${mb} MB），本机讲评最大 20 MB` };
  }
  let value: unknown;
  try {
    value = JSON.parse(content);
  } catch {
    return { name, ok: false, reason: '不是 JSON 文件，无法打开' };
  }
  if (!isPlainObject(value)) return { name, ok: false, reason: '不是讲评文件' };
  if (value.format !== undefined && value.format !== null && value.format !== REVIEW_FORMAT) {
    return { name, ok: false, reason: '不是 Velmora 讲评文件' };
  }
  if (!Array.isArray(value.passages) || !Array.isArray(value.questions)) {
    return { name, ok: false, reason: '不是讲评文件：缺少原文或题目' };
  }
  if (typeof value.title !== 'string') return { name, ok: false, reason: '不是讲评文件：缺少标题' };
  // The file's passages and questions have the document's shape with file-local ids.
  return { name, ok: true, review: asReview({ ...value, id: 0 }), file: value };
}

/** A refusal of the shell's read, in a teacher's words. */
export function readFailure(name: string, err: unknown): LocalFile {
  const said = err instanceof Error ? err.message : String(err);
  if (/valid UTF-8/i.test(said)) return { name, ok: false, reason: '不是 UTF-8 文本，无法打开' };
  return { name, ok: false, reason: `读取失败：${said}` };
}

/** Reads and classifies one file of the folder; never throws. */
export async function loadLocalFile(folder: ReviewFolder, name: string): Promise<LocalFile> {
  try {
    const content = await folder.read(name);
    if (typeof content !== 'string') return { name, ok: false, reason: '读取失败：文件没有内容' };
    return parseLocalReview(name, content);
  } catch (err) {
    return readFailure(name, err);
  }
}

/** The file name of a review saved to the folder: its title, which the shell makes safe. */
export function localFileName(title: string): string {
  return fileTitle(title.trim(), '未命名讲评');
}

/** The last path element, for a toast that names the file written. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** The review of the teacher's account a file was saved from, and that review's version then. */
export interface SavedFrom {
  id: number;
  version: number;
}

export function savedFrom(file: Record<string, unknown>): SavedFrom | null {
  const v = file.savedFrom;
  if (!isPlainObject(v)) return null;
  const id = Number(v.id);
  const version = Number(v.version);
  if (!Number.isInteger(id) || id <= 0 || !Number.isInteger(version) || version < 0) return null;
  return { id, version };
}

/** The file's text once it names `from` as the review it matches now. */
export function relinkedText(file: Record<string, unknown>, from: SavedFrom): string {
  return JSON.stringify({ ...file, savedFrom: { id: from.id, version: from.version } }, null, 2);
}

type Synced = Record<string, number>;

function readSynced(): Synced {
  try {
    const v = JSON.parse(localStorage.getItem(SYNCED_KEY) ?? '{}');
    return isPlainObject(v) ? (v as Synced) : {};
  } catch {
    return {};
  }
}

/** The review a local file became on an earlier sync, if any. */
export function syncedReview(name: string): number | null {
  const id = readSynced()[name];
  return typeof id === 'number' && Number.isInteger(id) && id > 0 ? id : null;
}

export function rememberSynced(name: string, id: number | null): void {
  const all = readSynced();
  if (id === null) delete all[name];
  else all[name] = id;
  try {
    localStorage.setItem(SYNCED_KEY, JSON.stringify(all));
  } catch {
    /* store unavailable: a later sync asks the service again */
  }
}
