// FIXME: placeholder until this screen is built.
export function ReviewListScreen() {
  return <div class="page-placeholder" />;
}
