import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Question } from './model';
import { QuestionEditor, type QuestionPatch } from './QuestionEditor';

afterEach(cleanup);

const QUESTION: Question = {
  id: 22,
  type: 'reading',
  numberLabel: '22',
  ordinal: 22,
  stem: 'Why?',
  options: [
    { label: 'A', text: 'a' },
    { label: 'B', text: 'b' },
    { label: 'C', text: 'c' },
  ],
  answer: 'B',
  passageId: 1,
  sourceStart: 3,
  sourceEnd: 9,
  classStats: { choices: { A: 20, B: 70 } },
} as Question;
const PASSAGES = [
  { id: 1, label: '阅读 A', content: 'First passage.' },
  { id: 2, label: '阅读 B', content: 'Second passage.' },
];

function edit(pickSpan = vi.fn(() => ({ start: 0, end: 5 }) as { start: number; end: number } | string)) {
  const onSave = vi.fn(async (_: QuestionPatch) => true);
  render(
    <QuestionEditor
      q={QUESTION}
      passages={PASSAGES}
      pickSpan={pickSpan}
      onSave={onSave}
      onCancel={vi.fn()}
      onDelete={vi.fn()}
      onAddAfter={vi.fn()}
    />,
  );
  const press = (name: string, nth = 0) => fireEvent.click(screen.getAllByRole('button', { name })[nth]);
  const saved = async () => {
    press('保存');
    await vi.waitFor(() => expect(onSave).toHaveBeenCalled());
    return onSave.mock.calls[0][0];
  };
  return { press, saved, onSave, pickSpan };
}

const type = (label: string, value: string) => fireEvent.input(screen.getByLabelText(label), { target: { value } });

describe('the question editor', () => {
  it('saves the question as it was, its shares read back as numbers', async () => {
    const { saved } = edit();
    expect(await saved()).toEqual({
      numberLabel: '22',
      type: 'reading',
      stem: 'Why?',
      options: QUESTION.options,
      answer: 'B',
      passageId: 1,
      sourceStart: 3,
      sourceEnd: 9,
      classStats: { choices: { A: 20, B: 70 } },
    });
  });

  it('moves, deletes, adds and letters the options anew, each share staying with its label', async () => {
    const { press, saved } = edit();
    press('下移', 0); // B A C
    press('删除选项 C');
    press('添加选项'); // B A C(new)
    type('选项 3 标号', 'X');
    type('选项 X 内容', 'x');
    press('按顺序重排 A B C D');
    type('选项 C 比例', '10');
    const patch = await saved();
    expect(patch.options).toEqual([
      { label: 'A', text: 'b' },
      { label: 'B', text: 'a' },
      { label: 'C', text: 'x' },
    ]);
    // The shares are typed by label: A's 20 and B's 70 now stand by the relettered rows.
    expect(patch.classStats).toEqual({ choices: { A: 20, B: 70, C: 10 } });
  });

  it('a share out of range is said and nothing is saved', async () => {
    const { press, onSave } = edit();
    type('选项 A 比例', '120');
    press('保存');
    expect((await screen.findByRole('alert')).textContent).toBe('选项 A 的比例要在 0 到 100 之间');
    expect(onSave).not.toHaveBeenCalled();
  });

  it('another passage clears the span; the span is taken from the selection, or its reason is said', async () => {
    const pickSpan = vi.fn((): { start: number; end: number } | string => '请先在左侧原文中选中这道题对应的文字');
    const { press, saved } = edit(pickSpan);
    expect(screen.getByText('第 3–9 字')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('所属原文'), { target: { value: '2' } });
    expect(screen.getByText('未定位')).toBeTruthy();
    press('设为本题定位');
    expect(pickSpan).toHaveBeenLastCalledWith(2);
    expect(screen.getByRole('alert').textContent).toBe('请先在左侧原文中选中这道题对应的文字');
    pickSpan.mockReturnValue({ start: 4, end: 10 });
    press('设为本题定位');
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(screen.getByLabelText('题型'), { target: { value: 'cloze' } });
    expect(await saved()).toMatchObject({ type: 'cloze', passageId: 2, sourceStart: 4, sourceEnd: 10 });
  });
});
