// FIXME: placeholder until this screen is built.
export function ShareScreen(_props: { token: string }) {
  return <div class="page-placeholder" />;
}
