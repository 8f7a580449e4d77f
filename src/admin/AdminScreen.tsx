// FIXME: placeholder until this screen is built.
export function AdminScreen() {
  return <div class="page-placeholder" />;
}
