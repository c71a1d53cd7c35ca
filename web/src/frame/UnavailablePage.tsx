/** A rail page whose feature is not part of this build. */
export function UnavailablePage({ title }: { title: string }) {
  return (
    <div className="app-page">
      <header className="page-header">
        <div>
          <h1>{title}</h1>
          <p>{title} is not available yet in this build of Varnok.</p>
        </div>
      </header>
    </div>
  );
}
