import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, expect, it } from 'vitest';
import { TitleEditor, useTitleEdit } from './TitleEditor';

afterEach(cleanup);

type Step = 'click' | `type ${string}` | 'Enter' | 'Escape' | 'blur';

/** Runs the steps against a title whose saves answer `accept`, and says what was saved and shown. */
async function run(steps: Step[], accept: boolean) {
  const saved: string[] = [];
  function Harness() {
    const edit = useTitleEdit(async (title) => {
      saved.push(title);
      return accept;
    });
    return <TitleEditor title="期中讲评" edit={edit} />;
  }
  const { container } = render(<Harness />);
  // act draws only once its callback is done: the steps between two clicks run with no render
  // between them, as Enter and the blur it causes may in a browser.
  const runs = steps
    .join(',')
    .split('click')
    .map((r) => r.split(',').filter(Boolean) as Step[]);
  for (const [i, run] of runs.entries()) {
    if (i > 0) await act(() => void fireEvent.click(container.querySelector('.rd-title')!));
    await act(async () => {
      const input = container.querySelector('input')!;
      for (const step of run) {
        if (step.startsWith('type ')) fireEvent.input(input, { target: { value: step.slice(5) } });
        else if (step === 'blur') fireEvent.blur(input);
        else fireEvent.keyDown(input, { key: step });
      }
    });
  }
  const shown = container.querySelector<HTMLInputElement>('input');
  return { saved, shown: shown ? `editing ${shown.value}` : container.textContent };
}

it.each<[string, Step[], boolean, string[], string]>([
  ['Enter saves once, also when its blur follows', ['click', 'type 一', 'Enter', 'blur'], true, ['一'], '期中讲评'],
  ['leaving saves, also unchanged', ['click', 'blur'], true, ['期中讲评'], '期中讲评'],
  ['Escape sends nothing, nor does its blur', ['click', 'type 不要', 'Escape', 'blur'], true, [], '期中讲评'],
  ['a refused title stays in the entry', ['click', 'type 坏', 'Enter', 'blur'], false, ['坏'], 'editing 坏'],
  ['the next edit starts from the title', ['click', 'type 不要', 'Escape', 'click'], true, [], 'editing 期中讲评'],
])('%s', async (_name, steps, accept, saved, shown) => {
  expect(await run(steps, accept)).toEqual({ saved, shown });
});
