// The home screen's few rules about names and recent rows.
import type { ReviewSummary } from '../workbench/model';

export const RECENT_MAX = 4;

export interface Feature {
  title: string;
  text: string;
  icon: 'columns' | 'page' | 'offline';
}

export const FEATURES: readonly Feature[] = [
  { title: '四种题型，一套讲评', text: '完形填空、阅读理解、七选五、语法填空。原文与题目左右分栏，讲到哪里高亮到哪里。', icon: 'columns' },
  { title: '重难点自动成表', text: '每个题目都给出高中阶段重难点词汇与长难句，虚线下划线点开即看词性与用法。', icon: 'page' },
  { title: '断网也能讲', text: '讲评可以导出成 JSON 放进 review 文件夹，教室一体机断网时直接打开，联网时再同步云端。', icon: 'offline' },
];

/** The name the greeting uses: the user's own, or "老师" when there is none. */
export function greetingName(user: { username?: string | null } | null | undefined): string {
  const name = user?.username;
  return typeof name === 'string' && name !== '' ? name : '老师';
}

/** The first rows of any kind, as sent. */
export function recentRows(rows: readonly ReviewSummary[]): ReviewSummary[] {
  return rows.slice(0, RECENT_MAX);
}
