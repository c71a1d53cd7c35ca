-- Collection records that belong to a cloud project.

create table if not exists public.varnok_project_records (
  collection text not null,
  id text not null,
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  data jsonb not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint varnok_project_records_collection_id_key unique (collection, id)
);
create index if not exists varnok_project_records_project
  on public.varnok_project_records (project_id, collection);

drop trigger if exists varnok_project_records_touch on public.varnok_project_records;
create trigger varnok_project_records_touch
  before update on public.varnok_project_records
  for each row execute function public.varnok_touch_updated_at();

alter table public.varnok_project_records enable row level security;

drop policy if exists varnok_project_records_member on public.varnok_project_records;
create policy varnok_project_records_member on public.varnok_project_records
  for all to authenticated
  using (public.varnok_is_project_member(project_id))
  with check (public.varnok_is_project_member(project_id));

revoke all on table public.varnok_project_records from anon, authenticated;
grant select, insert, update, delete on table public.varnok_project_records to authenticated;
