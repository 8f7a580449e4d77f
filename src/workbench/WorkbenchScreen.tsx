// FIXME: placeholder until the workbench is built.
export function WorkbenchScreen({ id }: { id: string }) {
  return <div class="page-placeholder" data-review={id} />;
}
