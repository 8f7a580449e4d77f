export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const ch = (window as unknown as { __velmora?: { invoke(c: string, a: unknown): Promise<unknown> } }).__velmora;
  if (!ch) return Promise.reject(new Error('command channel missing'));
  return ch.invoke(cmd, args);
}
