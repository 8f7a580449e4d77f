// FIXME: placeholder until this screen is built.
export function ForgotScreen() {
  return <div class="page-placeholder" />;
}
