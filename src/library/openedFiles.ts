// Review files the desktop opened with the installed app (file handling): read once, kept for this
// page only, and shown read-only as the desktop's review folder shows its files.
import { navigate } from '../frame/router';
import { parseLocalReview, type LocalFile } from './localReviews';

const opened = new Map<string, LocalFile>();

interface LaunchParams {
  files?: readonly { kind?: string; getFile?: () => Promise<File> }[];
}

interface LaunchQueue {
  setConsumer(consumer: (params: LaunchParams) => void): void;
}

/** A file opened this session by its name, or null. */
export function openedFile(name: string): LocalFile | null {
  return opened.get(name) ?? null;
}

/** Reads the files the app was started with; the first one is shown. */
export async function openLaunched(params: LaunchParams): Promise<string | null> {
  let first: string | null = null;
  for (const handle of params.files ?? []) {
    if (typeof handle.getFile !== 'function') continue;
    let file: LocalFile;
    let name = '讲评文件';
    try {
      const f = await handle.getFile();
      name = f.name;
      file = parseLocalReview(name, await f.text());
    } catch {
      file = { name, ok: false, reason: '读取失败：文件打不开' };
    }
    opened.set(file.name, file);
    first ??= file.name;
  }
  return first;
}

export function listenForFiles(): void {
  const queue = (window as unknown as { launchQueue?: LaunchQueue }).launchQueue;
  if (!queue) return;
  queue.setConsumer((params) => {
    void openLaunched(params).then((name) => {
      if (name !== null) navigate(`/local/${encodeURIComponent(name)}`);
    });
  });
}
