-- Rules the database holds whatever a client sends: creator columns name the caller, rows stay in their
-- project, the project-context limits, bounded text, the active project among the user's own, and
-- procedures that lock the project row before anything else.

-- Creator columns name the caller on insert and keep their value on update. A caller without a user id
-- (the service role) writes what it gives. The one change allowed later is the foreign key clearing the
-- id of a user who was deleted.
create or replace function public.varnok_keep_creator() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_column text := tg_argv[0];
  v_uid uuid := auth.uid();
  v_old jsonb;
begin
  if tg_op = 'INSERT' then
    if v_uid is not null then
      new := jsonb_populate_record(new, jsonb_build_object(v_column, v_uid));
    end if;
    return new;
  end if;
  v_old := to_jsonb(old) -> v_column;
  if (to_jsonb(new) -> v_column) is distinct from v_old then
    if not (
      to_jsonb(new) -> v_column = 'null'::jsonb
      and not exists (select 1 from auth.users u where u.id = (v_old #>> '{}')::uuid)
    ) then
      new := jsonb_populate_record(new, jsonb_build_object(v_column, v_old));
    end if;
  end if;
  return new;
end
$$;

drop trigger if exists varnok_projects_creator on public.varnok_projects;
create trigger varnok_projects_creator
  before insert or update on public.varnok_projects
  for each row execute function public.varnok_keep_creator('created_by_user_id');

drop trigger if exists varnok_sources_creator on public.varnok_project_sources;
create trigger varnok_sources_creator
  before insert or update on public.varnok_project_sources
  for each row execute function public.varnok_keep_creator('created_by_user_id');

drop trigger if exists varnok_skills_creator on public.varnok_skills;
create trigger varnok_skills_creator
  before insert or update on public.varnok_skills
  for each row execute function public.varnok_keep_creator('created_by');

-- A row never moves to another project: its chunks, events and members would stay behind.
create or replace function public.varnok_keep_project() returns trigger
language plpgsql
set search_path = public, pg_temp
as $$
begin
  if new.project_id is distinct from old.project_id then
    raise exception 'The project of a row cannot be changed.' using errcode = '42501';
  end if;
  return new;
end
$$;

drop trigger if exists varnok_context_keep_project on public.varnok_project_context;
create trigger varnok_context_keep_project
  before update on public.varnok_project_context
  for each row execute function public.varnok_keep_project();

drop trigger if exists varnok_sources_keep_project on public.varnok_project_sources;
create trigger varnok_sources_keep_project
  before update on public.varnok_project_sources
  for each row execute function public.varnok_keep_project();

drop trigger if exists varnok_chunks_keep_project on public.varnok_project_source_chunks;
create trigger varnok_chunks_keep_project
  before update on public.varnok_project_source_chunks
  for each row execute function public.varnok_keep_project();

drop trigger if exists varnok_records_keep_project on public.varnok_project_records;
create trigger varnok_records_keep_project
  before update on public.varnok_project_records
  for each row execute function public.varnok_keep_project();

-- Project-context limits. Each write locks its project row first, so two members adding at the same
-- moment are counted one after the other; the counts are checked once the statement has run.
create or replace function public.varnok_lock_context_project() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  if tg_table_name = 'varnok_project_sources' then
    if char_length(new.content_text) > 250000 then
      raise exception 'This file is too large for Project Context.' using errcode = '23514';
    end if;
  end if;
  perform 1 from public.varnok_projects p where p.id = new.project_id for no key update;
  return new;
end
$$;

create or replace function public.varnok_check_source_totals(p_projects uuid[], p_count boolean) returns void
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_project uuid;
begin
  foreach v_project in array p_projects loop
    if p_count and (select count(*) from public.varnok_project_sources s where s.project_id = v_project) > 15 then
      raise exception 'This project has reached the source limit.' using errcode = '23514';
    end if;
    if (
      select coalesce(sum(char_length(s.content_text)), 0) from public.varnok_project_sources s
      where s.project_id = v_project and s.status <> 'failed'
    ) > 1500000 then
      raise exception 'This project has reached the total text limit.' using errcode = '23514';
    end if;
  end loop;
end
$$;

create or replace function public.varnok_check_source_limits() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  perform public.varnok_check_source_totals(array(select distinct n.project_id from new_rows n), true);
  return null;
end
$$;

-- An update is checked only for projects whose counted text grew, so a project that is over the limit
-- from earlier data can still be disabled, stamped or trimmed.
create or replace function public.varnok_check_source_limits_update() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  perform public.varnok_check_source_totals(array(
    select n.project_id from (
      select x.project_id, sum(char_length(x.content_text)) filter (where x.status <> 'failed') as chars
      from new_rows x group by x.project_id
    ) n
    left join (
      select y.project_id, sum(char_length(y.content_text)) filter (where y.status <> 'failed') as chars
      from old_rows y group by y.project_id
    ) o on o.project_id = n.project_id
    where coalesce(n.chars, 0) > coalesce(o.chars, 0)
  ), false);
  return null;
end
$$;

create or replace function public.varnok_check_chunk_limit() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  if exists (
    select 1 from (select distinct n.project_id from new_rows n) p
    where (select count(*) from public.varnok_project_source_chunks c where c.project_id = p.project_id) > 800
  ) then
    raise exception 'This project has reached the chunk limit.' using errcode = '23514';
  end if;
  return null;
end
$$;

drop trigger if exists varnok_sources_lock_project on public.varnok_project_sources;
create trigger varnok_sources_lock_project
  before insert or update of content_text, status on public.varnok_project_sources
  for each row execute function public.varnok_lock_context_project();

drop trigger if exists varnok_chunks_lock_project on public.varnok_project_source_chunks;
create trigger varnok_chunks_lock_project
  before insert on public.varnok_project_source_chunks
  for each row execute function public.varnok_lock_context_project();

drop trigger if exists varnok_sources_limits_insert on public.varnok_project_sources;
create trigger varnok_sources_limits_insert
  after insert on public.varnok_project_sources
  referencing new table as new_rows
  for each statement execute function public.varnok_check_source_limits();

drop trigger if exists varnok_sources_limits_update on public.varnok_project_sources;
create trigger varnok_sources_limits_update
  after update on public.varnok_project_sources
  referencing old table as old_rows new table as new_rows
  for each statement execute function public.varnok_check_source_limits_update();

drop trigger if exists varnok_chunks_limit on public.varnok_project_source_chunks;
create trigger varnok_chunks_limit
  after insert on public.varnok_project_source_chunks
  referencing new table as new_rows
  for each statement execute function public.varnok_check_chunk_limit();

-- Bounded text. NOT VALID: rows written before these bounds are not rescanned, new writes are checked.
do $$
declare
  b record;
begin
  for b in
    select * from (values
      ('varnok_projects', 'name', 'char_length(name) <= 200'),
      ('varnok_projects', 'description', 'char_length(description) <= 5000'),
      ('varnok_projects', 'color', 'char_length(color) <= 64'),
      ('varnok_projects', 'icon', 'char_length(icon) <= 64'),
      ('varnok_project_context', 'brief', 'char_length(brief) <= 50000'),
      ('varnok_project_context', 'instructions', 'char_length(instructions) <= 50000'),
      ('varnok_project_context', 'ai_summary', 'char_length(ai_summary) <= 50000'),
      ('varnok_project_context', 'source_summary', 'char_length(source_summary) <= 50000'),
      ('varnok_project_sources', 'title', 'char_length(title) <= 500'),
      ('varnok_project_sources', 'file_name', 'char_length(file_name) <= 1000'),
      ('varnok_project_sources', 'mime_type', 'char_length(mime_type) <= 255'),
      ('varnok_project_sources', 'extension', 'char_length(extension) <= 64'),
      ('varnok_project_sources', 'content_sha256', 'char_length(content_sha256) <= 128'),
      ('varnok_project_sources', 'summary', 'char_length(summary) <= 5000'),
      ('varnok_project_sources', 'status', 'char_length(status) <= 32'),
      ('varnok_project_sources', 'error_message', 'char_length(error_message) <= 5000'),
      ('varnok_project_sources', 'metadata_json', 'char_length(metadata_json::text) <= 20000'),
      ('varnok_project_source_chunks', 'heading', 'char_length(heading) <= 200'),
      ('varnok_project_source_chunks', 'content', 'char_length(content) <= 1800'),
      ('varnok_project_source_chunks', 'metadata_json', 'char_length(metadata_json::text) <= 20000'),
      ('varnok_project_context_events', 'event_type', 'char_length(event_type) <= 64'),
      ('varnok_project_context_events', 'details_json', 'char_length(details_json::text) <= 20000'),
      ('varnok_project_records', 'collection', 'char_length(collection) <= 100'),
      ('varnok_project_records', 'id', 'char_length(id) <= 500'),
      ('varnok_project_invitations', 'message', 'char_length(message) <= 2000'),
      ('varnok_project_ownership_transfers', 'message', 'char_length(message) <= 2000'),
      ('varnok_skills', 'name', 'char_length(name) <= 200'),
      ('varnok_skills', 'version', 'char_length(version) <= 64'),
      ('varnok_skills', 'description', 'char_length(description) <= 5000'),
      ('varnok_skills', 'source', 'char_length(source) <= 64'),
      ('varnok_skills', 'risk_level', 'char_length(risk_level) <= 64'),
      ('varnok_skills', 'workspace_id', 'char_length(workspace_id) <= 200'),
      ('varnok_skills', 'checksum', 'char_length(checksum) <= 200'),
      ('varnok_skills', 'origin_automation_id', 'char_length(origin_automation_id) <= 200'),
      ('varnok_skills', 'origin_task_run_id', 'char_length(origin_task_run_id) <= 200')
    ) as t (tbl, col, rule)
  loop
    execute format('alter table public.%I drop constraint if exists %I', b.tbl, b.tbl || '_' || b.col || '_length');
    execute format('alter table public.%I add constraint %I check (%s) not valid', b.tbl, b.tbl || '_' || b.col || '_length', b.rule);
  end loop;
end
$$;

-- The active project is one the user belongs to; otherwise the answer would tell which ids exist.
drop policy if exists varnok_preferences_own on public.varnok_user_project_preferences;
create policy varnok_preferences_own on public.varnok_user_project_preferences
  for all to authenticated
  using (user_id = auth.uid())
  with check (
    user_id = auth.uid()
    and (active_project_id is null or public.varnok_is_project_member(active_project_id))
  );

-- Procedures: the project row is locked first, then the invitation or transfer row, so that two answers
-- to requests of one project wait for each other instead of deadlocking.
create or replace function public.varnok_lock_project(p_project_id uuid) returns public.varnok_projects
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_project public.varnok_projects;
begin
  select * into v_project from public.varnok_projects p where p.id = p_project_id for no key update;
  return v_project;
end
$$;

create or replace function public.invite_project_member(p_project_id uuid, p_email text, p_message text default '')
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_project public.varnok_projects := public.varnok_lock_project(p_project_id);
  v_invitee uuid;
  v_row public.varnok_project_invitations;
begin
  if v_project.id is null or v_project.owner_user_id <> v_uid then
    raise exception 'not_owner' using errcode = '42501';
  end if;
  v_invitee := public.varnok_user_id_for_email(p_email);
  if v_invitee is null then
    raise exception 'no_user_for_email' using errcode = 'P0001';
  end if;
  if v_invitee = v_uid then
    raise exception 'cannot_invite_self' using errcode = 'P0001';
  end if;
  if exists (
    select 1 from public.varnok_project_members m
    where m.project_id = p_project_id and m.user_id = v_invitee
  ) then
    raise exception 'already_member' using errcode = 'P0001';
  end if;
  update public.varnok_project_invitations i
  set status = 'expired'
  where i.project_id = p_project_id and i.invited_user_id = v_invitee
    and i.status = 'pending' and i.expires_at <= now();
  if exists (
    select 1 from public.varnok_project_invitations i
    where i.project_id = p_project_id and i.invited_user_id = v_invitee and i.status = 'pending'
  ) then
    raise exception 'already_invited' using errcode = 'P0001';
  end if;

  insert into public.varnok_project_invitations
    (project_id, invited_by_user_id, invited_user_id, invited_email, role, message)
  values
    (p_project_id, v_uid, v_invitee, lower(btrim(p_email)), 'member', coalesce(p_message, ''))
  returning * into v_row;

  perform public.varnok_notify(
    v_invitee,
    'project_invitation_received',
    'Project invitation',
    coalesce((select u.email from auth.users u where u.id = v_uid), 'Someone')
      || ' invited you to ' || v_project.name || '.',
    jsonb_build_object('invitation_id', v_row.id, 'project_id', p_project_id)
  );
  return v_row;
end
$$;

-- An invitation stands only while the one who sent it owns the project.
create or replace function public.varnok_pending_invitation_for_recipient(p_invitation_id uuid)
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_project public.varnok_projects;
  v_row public.varnok_project_invitations;
begin
  v_project := public.varnok_lock_project((select i.project_id from public.varnok_project_invitations i where i.id = p_invitation_id));
  select * into v_row from public.varnok_project_invitations i where i.id = p_invitation_id for update;
  if v_row.id is null then
    raise exception 'invitation_not_found' using errcode = 'P0001';
  end if;
  if v_row.invited_user_id is distinct from v_uid then
    raise exception 'not_recipient' using errcode = '42501';
  end if;
  if v_row.status <> 'pending' or v_row.invited_by_user_id is distinct from v_project.owner_user_id then
    raise exception 'invitation_not_pending' using errcode = 'P0001';
  end if;
  if v_row.expires_at <= now() then
    raise exception 'invitation_expired' using errcode = 'P0001';
  end if;
  return v_row;
end
$$;

create or replace function public.cancel_project_invitation(p_invitation_id uuid)
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_project public.varnok_projects;
  v_row public.varnok_project_invitations;
begin
  v_project := public.varnok_lock_project((select i.project_id from public.varnok_project_invitations i where i.id = p_invitation_id));
  select * into v_row from public.varnok_project_invitations i where i.id = p_invitation_id for update;
  if v_row.id is null then
    raise exception 'invitation_not_found' using errcode = 'P0001';
  end if;
  if v_project.owner_user_id is distinct from v_uid then
    raise exception 'not_owner' using errcode = '42501';
  end if;
  if v_row.status <> 'pending' then
    raise exception 'invitation_not_pending' using errcode = 'P0001';
  end if;
  update public.varnok_project_invitations i
  set status = 'cancelled', responded_at = now()
  where i.id = v_row.id
  returning * into v_row;
  return v_row;
end
$$;

create or replace function public.request_project_ownership_transfer(p_project_id uuid, p_email text, p_message text default '')
returns public.varnok_project_ownership_transfers
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_project public.varnok_projects := public.varnok_lock_project(p_project_id);
  v_recipient uuid;
  v_row public.varnok_project_ownership_transfers;
begin
  if v_project.id is null or v_project.owner_user_id <> v_uid then
    raise exception 'not_owner' using errcode = '42501';
  end if;
  v_recipient := public.varnok_user_id_for_email(p_email);
  if v_recipient is null then
    raise exception 'no_user_for_email' using errcode = 'P0001';
  end if;
  if v_recipient = v_uid then
    raise exception 'cannot_transfer_to_self' using errcode = 'P0001';
  end if;
  update public.varnok_project_ownership_transfers t
  set status = 'expired'
  where t.project_id = p_project_id and t.status = 'pending' and t.expires_at <= now();
  if exists (
    select 1 from public.varnok_project_ownership_transfers t
    where t.project_id = p_project_id and t.status = 'pending'
  ) then
    raise exception 'transfer_already_pending: This project already has a pending ownership transfer request.'
      using errcode = 'P0001';
  end if;

  insert into public.varnok_project_ownership_transfers
    (project_id, from_user_id, to_user_id, to_email, message)
  values
    (p_project_id, v_uid, v_recipient, lower(btrim(p_email)), coalesce(p_message, ''))
  returning * into v_row;

  perform public.varnok_notify(
    v_recipient,
    'project_ownership_transfer_received',
    'Project ownership offered',
    coalesce((select u.email from auth.users u where u.id = v_uid), 'Someone')
      || ' wants to make you the owner of ' || v_project.name || '.',
    jsonb_build_object('request_id', v_row.id, 'project_id', p_project_id)
  );
  return v_row;
end
$$;

create or replace function public.varnok_pending_transfer_for_recipient(p_request_id uuid)
returns public.varnok_project_ownership_transfers
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_row public.varnok_project_ownership_transfers;
begin
  perform public.varnok_lock_project((select t.project_id from public.varnok_project_ownership_transfers t where t.id = p_request_id));
  select * into v_row from public.varnok_project_ownership_transfers t where t.id = p_request_id for update;
  if v_row.id is null then
    raise exception 'transfer_not_found' using errcode = 'P0001';
  end if;
  if v_row.to_user_id is distinct from v_uid then
    raise exception 'not_recipient' using errcode = '42501';
  end if;
  if v_row.status <> 'pending' then
    raise exception 'transfer_not_pending' using errcode = 'P0001';
  end if;
  if v_row.expires_at <= now() then
    raise exception 'transfer_expired' using errcode = 'P0001';
  end if;
  return v_row;
end
$$;

create or replace function public.accept_project_ownership_transfer(p_request_id uuid) returns void
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_row public.varnok_project_ownership_transfers := public.varnok_pending_transfer_for_recipient(p_request_id);
  v_owner uuid;
begin
  select p.owner_user_id into v_owner from public.varnok_projects p where p.id = v_row.project_id;
  if v_owner is distinct from v_row.from_user_id then
    raise exception 'from_no_longer_owner' using errcode = 'P0001';
  end if;

  update public.varnok_projects set owner_user_id = v_row.to_user_id where id = v_row.project_id;
  insert into public.varnok_project_members (project_id, user_id, role, invited_by_user_id)
  values (v_row.project_id, v_row.to_user_id, 'owner', v_row.from_user_id)
  on conflict (project_id, user_id) do update set role = 'owner';
  delete from public.varnok_project_members m
  where m.project_id = v_row.project_id and m.user_id = v_row.from_user_id;
  update public.varnok_user_project_preferences
  set active_project_id = null
  where user_id = v_row.from_user_id and active_project_id = v_row.project_id;

  update public.varnok_project_ownership_transfers t
  set status = 'accepted', responded_at = now()
  where t.id = v_row.id;
  -- Other offers and the invitations were made by an owner who no longer is one.
  update public.varnok_project_ownership_transfers t
  set status = 'cancelled', responded_at = now()
  where t.project_id = v_row.project_id and t.status = 'pending' and t.id <> v_row.id;
  update public.varnok_project_invitations i
  set status = 'cancelled', responded_at = now()
  where i.project_id = v_row.project_id and i.status = 'pending';
end
$$;

create or replace function public.cancel_project_ownership_transfer(p_request_id uuid)
returns public.varnok_project_ownership_transfers
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_row public.varnok_project_ownership_transfers;
begin
  perform public.varnok_lock_project((select t.project_id from public.varnok_project_ownership_transfers t where t.id = p_request_id));
  select * into v_row from public.varnok_project_ownership_transfers t where t.id = p_request_id for update;
  if v_row.id is null then
    raise exception 'transfer_not_found' using errcode = 'P0001';
  end if;
  if v_row.from_user_id is distinct from v_uid then
    raise exception 'not_sender' using errcode = '42501';
  end if;
  if v_row.status <> 'pending' then
    raise exception 'transfer_not_pending' using errcode = 'P0001';
  end if;
  update public.varnok_project_ownership_transfers t
  set status = 'cancelled', responded_at = now()
  where t.id = v_row.id
  returning * into v_row;
  return v_row;
end
$$;

-- Helpers that only triggers, policies' definer functions and procedures call stay out of the API.
do $$
declare
  f text;
begin
  foreach f in array array[
    'public.varnok_touch_updated_at()',
    'public.varnok_require_user()',
    'public.varnok_keep_creator()',
    'public.varnok_keep_project()',
    'public.varnok_lock_context_project()',
    'public.varnok_check_source_totals(uuid[], boolean)',
    'public.varnok_check_source_limits()',
    'public.varnok_check_source_limits_update()',
    'public.varnok_check_chunk_limit()',
    'public.varnok_lock_project(uuid)',
    'public.varnok_pending_invitation_for_recipient(uuid)',
    'public.varnok_pending_transfer_for_recipient(uuid)'
  ] loop
    execute format('revoke execute on function %s from public, anon, authenticated', f);
  end loop;
  foreach f in array array[
    'public.invite_project_member(uuid, text, text)',
    'public.cancel_project_invitation(uuid)',
    'public.request_project_ownership_transfer(uuid, text, text)',
    'public.accept_project_ownership_transfer(uuid)',
    'public.cancel_project_ownership_transfer(uuid)'
  ] loop
    execute format('revoke execute on function %s from public, anon', f);
    execute format('grant execute on function %s to authenticated', f);
  end loop;
end
$$;
