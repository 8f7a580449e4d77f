// FIXME: placeholder until this screen is built.
export function LoginScreen() {
  return <div class="page-placeholder" />;
}
