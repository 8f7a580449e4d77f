// FIXME: placeholder until this screen is built.
export function ResetScreen() {
  return <div class="page-placeholder" />;
}
