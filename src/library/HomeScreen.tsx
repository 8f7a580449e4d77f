// FIXME: placeholder until this screen is built.
export function HomeScreen() {
  return <div class="page-placeholder" />;
}
