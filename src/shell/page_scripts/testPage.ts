// A page of the private origin with the shell's page scripts run in it, as the shell runs them
// (each file called with its settings, in the shell's order), over a stand-in for WebKit's
// message handler with reply. Test-only.
import { readFileSync } from 'node:fs';
import { Window } from 'happy-dom';

export const KEY = '0123456789abcdef0123456789abcdef';
export const MARK = 'data-velmora-drag-region';
// The GTK backend's transport, to the letter.
const TRANSPORT = 'function (text) { return window.webkit.messageHandlers.velmora.postMessage(text); }';

function script(name: string): string {
  return readFileSync(new URL(name, import.meta.url), 'utf8');
}

/** One message the page posted, and how the host answers it. */
export interface Posted {
  message: { key: string; cmd: string; args: unknown };
  text: string;
  answer(reply: object | string): void;
}

export interface Page {
  window: Window;
  posted: Posted[];
  /** The requests that reached the web view's own fetch. */
  fetched: { input: unknown; init: RequestInit | undefined }[];
  /** Runs the channel file once more, as a second injection would. */
  injectChannelAgain(): void;
}

export interface PageOptions {
  url?: string;
  html?: string;
  /** Answers every message at once; without it the test answers each message itself. */
  host?: (message: Posted['message']) => object | string;
}

export function openPage(options: PageOptions = {}): Page {
  const window = new Window({
    url: options.url ?? 'velmora://app/reviews/5',
    settings: {
      navigation: { disableMainFrameNavigation: true, disableChildFrameNavigation: true, disableChildPageNavigation: true },
    },
  });
  const w = window as unknown as Record<string, unknown>;
  const posted: Posted[] = [];
  const fetched: Page['fetched'] = [];
  w.webkit = {
    messageHandlers: {
      velmora: {
        postMessage(text: string): Promise<string> {
          return new Promise((resolve) => {
            const entry: Posted = {
              message: JSON.parse(text),
              text,
              answer: (reply) => resolve(typeof reply === 'string' ? reply : JSON.stringify(reply)),
            };
            posted.push(entry);
            if (options.host) entry.answer(options.host(entry.message));
          });
        },
      },
    },
  };
  w.fetch = (input: unknown, init?: RequestInit) => {
    fetched.push({ input, init });
    return Promise.resolve(new window.Response('ok'));
  };
  if (options.html) window.document.body.innerHTML = options.html;

  const run = (name: string, ...args: string[]) => window.eval(`(${script(name).trimEnd()})(${args.join(', ')});`);
  const channel = () => run('channel.js', JSON.stringify(KEY), `(${TRANSPORT})`);
  channel();
  run('form_bodies.js');
  run('drag_region.js', JSON.stringify(MARK));
  run('link_opener.js');

  return {
    window,
    posted,
    fetched,
    injectChannelAgain: channel,
  };
}

/** The page's channel, typed. */
export function channelOf(page: Page): { invoke(cmd: string, args?: unknown): Promise<unknown> } {
  return (page.window as unknown as { __velmora: { invoke(cmd: string, args?: unknown): Promise<unknown> } }).__velmora;
}
