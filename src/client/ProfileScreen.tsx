// FIXME: placeholder until this screen is built.
export function ProfileScreen() {
  return <div class="page-placeholder" />;
}
