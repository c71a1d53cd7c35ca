-- Shared project context: brief and instructions, text sources, their chunks and the context events.

create table if not exists public.varnok_project_context (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null unique references public.varnok_projects (id) on delete cascade,
  brief text not null default '',
  instructions text not null default '',
  ai_summary text not null default '',
  source_summary text not null default '',
  context_version integer not null default 1,
  last_compiled_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists public.varnok_project_sources (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  created_by_user_id uuid references auth.users (id) on delete set null,
  title text not null default 'Untitled source',
  source_type text not null check (source_type in ('pasted_text', 'upload_text')),
  file_name text,
  mime_type text,
  extension text,
  content_text text not null default '',
  content_sha256 text not null,
  char_count integer not null default 0,
  byte_size integer not null default 0,
  token_estimate integer not null default 0,
  summary text not null default '',
  status text not null default 'ready',
  error_message text,
  is_enabled boolean not null default true,
  metadata_json jsonb not null default '{}'::jsonb,
  chunk_count integer not null default 0,
  last_indexed_at timestamptz,
  last_used_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint varnok_project_sources_project_content_sha256_key unique (project_id, content_sha256)
);

create table if not exists public.varnok_project_source_chunks (
  id uuid primary key default gen_random_uuid(),
  source_id uuid not null references public.varnok_project_sources (id) on delete cascade,
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  chunk_index integer not null,
  heading text,
  content text not null,
  char_count integer not null default 0,
  token_estimate integer not null default 0,
  metadata_json jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now()
);
create index if not exists varnok_project_source_chunks_project
  on public.varnok_project_source_chunks (project_id, chunk_index);
create index if not exists varnok_project_source_chunks_source
  on public.varnok_project_source_chunks (source_id, chunk_index);

create table if not exists public.varnok_project_context_events (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  event_type text not null,
  details_json jsonb not null default '{}'::jsonb,
  user_id uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now()
);
create index if not exists varnok_project_context_events_project
  on public.varnok_project_context_events (project_id, event_type, created_at desc);

-- A chunk belongs to the project of its source.
create or replace function public.varnok_check_chunk_project() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  if not exists (
    select 1 from public.varnok_project_sources s
    where s.id = new.source_id and s.project_id = new.project_id
  ) then
    raise exception 'chunk_source_mismatch' using errcode = '23514';
  end if;
  return new;
end
$$;
revoke execute on function public.varnok_check_chunk_project() from public, anon, authenticated;

drop trigger if exists varnok_chunks_check_project on public.varnok_project_source_chunks;
create trigger varnok_chunks_check_project
  before insert or update on public.varnok_project_source_chunks
  for each row execute function public.varnok_check_chunk_project();

drop trigger if exists varnok_context_touch on public.varnok_project_context;
create trigger varnok_context_touch
  before update on public.varnok_project_context
  for each row execute function public.varnok_touch_updated_at();

drop trigger if exists varnok_sources_touch on public.varnok_project_sources;
create trigger varnok_sources_touch
  before update on public.varnok_project_sources
  for each row execute function public.varnok_touch_updated_at();

alter table public.varnok_project_context enable row level security;
alter table public.varnok_project_sources enable row level security;
alter table public.varnok_project_source_chunks enable row level security;
alter table public.varnok_project_context_events enable row level security;

drop policy if exists varnok_project_context_member on public.varnok_project_context;
create policy varnok_project_context_member on public.varnok_project_context
  for all to authenticated
  using (public.varnok_is_project_member(project_id))
  with check (public.varnok_is_project_member(project_id));

drop policy if exists varnok_project_sources_member on public.varnok_project_sources;
create policy varnok_project_sources_member on public.varnok_project_sources
  for all to authenticated
  using (public.varnok_is_project_member(project_id))
  with check (public.varnok_is_project_member(project_id));

drop policy if exists varnok_project_chunks_member on public.varnok_project_source_chunks;
create policy varnok_project_chunks_member on public.varnok_project_source_chunks
  for all to authenticated
  using (public.varnok_is_project_member(project_id))
  with check (public.varnok_is_project_member(project_id));

drop policy if exists varnok_project_events_select on public.varnok_project_context_events;
create policy varnok_project_events_select on public.varnok_project_context_events
  for select to authenticated
  using (public.varnok_is_project_member(project_id));

drop policy if exists varnok_project_events_insert on public.varnok_project_context_events;
create policy varnok_project_events_insert on public.varnok_project_context_events
  for insert to authenticated
  with check (
    public.varnok_is_project_member(project_id)
    and (user_id is null or user_id = auth.uid())
  );

revoke all on table public.varnok_project_context from anon, authenticated;
revoke all on table public.varnok_project_sources from anon, authenticated;
revoke all on table public.varnok_project_source_chunks from anon, authenticated;
revoke all on table public.varnok_project_context_events from anon, authenticated;
grant select, insert, update on table public.varnok_project_context to authenticated;
grant select, insert, update, delete on table public.varnok_project_sources to authenticated;
grant select, insert, update, delete on table public.varnok_project_source_chunks to authenticated;
grant select, insert on table public.varnok_project_context_events to authenticated;
