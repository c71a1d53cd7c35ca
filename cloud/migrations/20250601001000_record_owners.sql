-- Every collection record of a project belongs to the member who wrote it: queue items, automations and
-- their runs, task runs and evidence, MCP servers and tool snapshots, builder skills, custom API
-- connections and tools, templates and skill events are all one user's. The back end names the owner from
-- the session; only the owner reads, writes or deletes a record, so one member can neither plant a record
-- that another member's application runs nor change or read another's. Ids are unique within a project,
-- so an id taken in one project says nothing about the others.

alter table public.varnok_project_records
  add column if not exists owner_user_id uuid references auth.users (id) on delete cascade;
alter table public.varnok_project_records alter column owner_user_id set default auth.uid();

-- Rows written before owners existed go to the member their record names, else to the project's owner.
-- The row triggers stay off meanwhile: the creator rule would undo the change and the touch would make
-- every old record look new.
alter table public.varnok_project_records disable trigger user;
update public.varnok_project_records r
set owner_user_id = coalesce(
  (
    select m.user_id from public.varnok_project_members m
    where m.project_id = r.project_id
      and m.user_id::text = coalesce(r.data ->> 'userId', r.data #>> '{metadata,userId}')
  ),
  (select p.owner_user_id from public.varnok_projects p where p.id = r.project_id)
)
where r.owner_user_id is null;
alter table public.varnok_project_records enable trigger user;

-- New writes always carry an owner; NOT VALID leaves any old row without one as it is (nobody reads it).
alter table public.varnok_project_records drop constraint if exists varnok_project_records_owner_required;
alter table public.varnok_project_records
  add constraint varnok_project_records_owner_required check (owner_user_id is not null) not valid;

drop trigger if exists varnok_records_owner on public.varnok_project_records;
create trigger varnok_records_owner
  before insert or update on public.varnok_project_records
  for each row execute function public.varnok_keep_creator('owner_user_id');

-- A record that names a user names its writer: one member cannot store a record in another's name.
create or replace function public.varnok_record_names_owner() returns trigger
language plpgsql
set search_path = public, pg_temp
as $$
begin
  if auth.uid() is not null
    and jsonb_typeof(new.data -> 'userId') = 'string'
    and new.data ->> 'userId' <> auth.uid()::text then
    raise exception 'A record can only name the user who writes it.' using errcode = '42501';
  end if;
  return new;
end
$$;
revoke execute on function public.varnok_record_names_owner() from public, anon, authenticated;

drop trigger if exists varnok_records_name_owner on public.varnok_project_records;
create trigger varnok_records_name_owner
  before insert or update of data on public.varnok_project_records
  for each row execute function public.varnok_record_names_owner();

alter table public.varnok_project_records drop constraint if exists varnok_project_records_collection_id_key;
alter table public.varnok_project_records drop constraint if exists varnok_project_records_project_collection_id_key;
alter table public.varnok_project_records
  add constraint varnok_project_records_project_collection_id_key unique (project_id, collection, id);
create index if not exists varnok_project_records_owner
  on public.varnok_project_records (owner_user_id, collection);

drop policy if exists varnok_project_records_member on public.varnok_project_records;
drop policy if exists varnok_project_records_own on public.varnok_project_records;
create policy varnok_project_records_own on public.varnok_project_records
  for all to authenticated
  using (owner_user_id = auth.uid() and public.varnok_is_project_member(project_id))
  with check (owner_user_id = auth.uid() and public.varnok_is_project_member(project_id));
