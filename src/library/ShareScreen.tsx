// FIXME: placeholder until this screen is built.
export function ShareScreen() {
  return <div class="page-placeholder" />;
}
