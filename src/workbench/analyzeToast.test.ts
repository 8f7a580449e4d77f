import { describe, expect, it } from 'vitest';
import { analyzeToast } from './analyzeToast';

describe('analyzeToast', () => {
  it.each([
    [{ analyzed: 20, tokens: 2400 }, '已讲评 20 题（消耗 2400 tokens）', 'ok'],
    [{ analyzed: 20, tokens: 2400, failed: 0 }, '已讲评 20 题（消耗 2400 tokens）', 'ok'],
    [
      { analyzed: 18, tokens: 2280, failed: 2, failure: 'DeepSeek 服务繁忙（503），请稍后再试' },
      '已讲评 18 题（消耗 2280 tokens），2 题失败：DeepSeek 服务繁忙（503），请稍后再试',
      'bad',
    ],
    [{ analyzed: 3, tokens: 360, failed: 1 }, '已讲评 3 题（消耗 360 tokens），1 题失败：原因未知', 'bad'],
    [
      { analyzed: 3, tokens: 'x', failed: '1', failure: '  模型返回的内容不是有效的 JSON ' },
      '已讲评 3 题（消耗 0 tokens），1 题失败：模型返回的内容不是有效的 JSON',
      'bad',
    ],
    [{ analyzed: 0, tokens: 0, failed: 0 }, '没有需要讲评的题目', 'ok'],
    [{}, '没有需要讲评的题目', 'ok'],
    [null, '没有需要讲评的题目', 'ok'],
  ])('%j → %s', (answer, text, tone) => {
    expect(analyzeToast(answer)).toEqual({ text, tone });
  });
});
