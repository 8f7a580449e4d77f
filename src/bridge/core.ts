// The command-channel wrapper. Its own chunk, fetched only when the first command is sent.

interface Channel {
  invoke(cmd: string, args: unknown): Promise<unknown>;
}

/** Sends a host command; rejects with the shell's refusal text. */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const ch = (window as unknown as { __velmora?: Channel }).__velmora;
  if (!ch) return Promise.reject(new Error('command channel missing'));
  return ch.invoke(cmd, args);
}
