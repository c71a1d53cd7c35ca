-- Membership, invitation and ownership-transfer procedures. They run as definer and do their own checks;
-- refusals are raised as short codes that the application maps to messages.

create or replace function public.varnok_require_user() returns uuid
language plpgsql stable
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := auth.uid();
begin
  if v_uid is null then
    raise exception 'not_authenticated' using errcode = '28000';
  end if;
  return v_uid;
end
$$;

create or replace function public.varnok_user_id_for_email(p_email text) returns uuid
language sql stable security definer
set search_path = public, pg_temp
as $$
  select u.id from auth.users u where lower(u.email) = lower(btrim(p_email)) limit 1
$$;
revoke execute on function public.varnok_user_id_for_email(text) from public, anon, authenticated;

create or replace function public.list_project_members(p_project_id uuid)
returns table (user_id uuid, role text, email text, joined_at timestamptz, invited_by_user_id uuid)
language plpgsql stable security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
begin
  if not exists (
    select 1 from public.varnok_project_members m
    where m.project_id = p_project_id and m.user_id = v_uid
  ) then
    raise exception 'not_member' using errcode = '42501';
  end if;
  return query
    select m.user_id, m.role, u.email, m.joined_at, m.invited_by_user_id
    from public.varnok_project_members m
    left join auth.users u on u.id = m.user_id
    where m.project_id = p_project_id
    order by (m.role = 'owner') desc, m.joined_at, m.user_id;
end
$$;

create or replace function public.remove_project_member(p_project_id uuid, p_user_id uuid) returns void
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_owner uuid;
begin
  select p.owner_user_id into v_owner from public.varnok_projects p where p.id = p_project_id;
  if v_owner is null or v_owner <> v_uid then
    raise exception 'not_owner' using errcode = '42501';
  end if;
  if p_user_id = v_owner then
    raise exception 'cannot_remove_owner' using errcode = 'P0001';
  end if;
  delete from public.varnok_project_members m
  where m.project_id = p_project_id and m.user_id = p_user_id;
  if not found then
    raise exception 'not_member' using errcode = 'P0001';
  end if;
end
$$;

create or replace function public.leave_project(p_project_id uuid) returns void
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
begin
  if exists (
    select 1 from public.varnok_projects p where p.id = p_project_id and p.owner_user_id = v_uid
  ) then
    raise exception 'owner_cannot_leave' using errcode = 'P0001';
  end if;
  delete from public.varnok_project_members m
  where m.project_id = p_project_id and m.user_id = v_uid;
  if not found then
    raise exception 'not_member' using errcode = 'P0001';
  end if;
  update public.varnok_user_project_preferences
  set active_project_id = null
  where user_id = v_uid and active_project_id = p_project_id;
end
$$;

create or replace function public.invite_project_member(p_project_id uuid, p_email text, p_message text default '')
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_project public.varnok_projects;
  v_invitee uuid;
  v_row public.varnok_project_invitations;
begin
  select * into v_project from public.varnok_projects p where p.id = p_project_id;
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

-- Loads a pending invitation addressed to the caller, refusing everything else.
create or replace function public.varnok_pending_invitation_for_recipient(p_invitation_id uuid)
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_row public.varnok_project_invitations;
begin
  select * into v_row from public.varnok_project_invitations i where i.id = p_invitation_id for update;
  if v_row.id is null then
    raise exception 'invitation_not_found' using errcode = 'P0001';
  end if;
  if v_row.invited_user_id is distinct from v_uid then
    raise exception 'not_recipient' using errcode = '42501';
  end if;
  if v_row.status <> 'pending' then
    raise exception 'invitation_not_pending' using errcode = 'P0001';
  end if;
  if v_row.expires_at <= now() then
    raise exception 'invitation_expired' using errcode = 'P0001';
  end if;
  return v_row;
end
$$;
revoke execute on function public.varnok_pending_invitation_for_recipient(uuid) from public, anon, authenticated;

create or replace function public.accept_project_invitation(p_invitation_id uuid)
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_row public.varnok_project_invitations := public.varnok_pending_invitation_for_recipient(p_invitation_id);
begin
  insert into public.varnok_project_members (project_id, user_id, role, invited_by_user_id)
  values (v_row.project_id, v_row.invited_user_id, v_row.role, v_row.invited_by_user_id)
  on conflict (project_id, user_id) do nothing;
  update public.varnok_project_invitations i
  set status = 'accepted', responded_at = now()
  where i.id = v_row.id
  returning * into v_row;
  return v_row;
end
$$;

create or replace function public.decline_project_invitation(p_invitation_id uuid)
returns public.varnok_project_invitations
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_row public.varnok_project_invitations := public.varnok_pending_invitation_for_recipient(p_invitation_id);
begin
  update public.varnok_project_invitations i
  set status = 'declined', responded_at = now()
  where i.id = v_row.id
  returning * into v_row;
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
  v_row public.varnok_project_invitations;
begin
  select * into v_row from public.varnok_project_invitations i where i.id = p_invitation_id for update;
  if v_row.id is null then
    raise exception 'invitation_not_found' using errcode = 'P0001';
  end if;
  if v_row.invited_by_user_id is distinct from v_uid
     and not public.varnok_is_project_owner(v_row.project_id) then
    raise exception 'not_sender' using errcode = '42501';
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
  v_project public.varnok_projects;
  v_recipient uuid;
  v_row public.varnok_project_ownership_transfers;
begin
  select * into v_project from public.varnok_projects p where p.id = p_project_id;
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
revoke execute on function public.varnok_pending_transfer_for_recipient(uuid) from public, anon, authenticated;

create or replace function public.accept_project_ownership_transfer(p_request_id uuid) returns void
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_row public.varnok_project_ownership_transfers := public.varnok_pending_transfer_for_recipient(p_request_id);
  v_owner uuid;
begin
  select p.owner_user_id into v_owner from public.varnok_projects p where p.id = v_row.project_id for update;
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
  -- Other offers of the same project were made by an owner who no longer is one.
  update public.varnok_project_ownership_transfers t
  set status = 'cancelled', responded_at = now()
  where t.project_id = v_row.project_id and t.status = 'pending' and t.id <> v_row.id;
end
$$;

create or replace function public.decline_project_ownership_transfer(p_request_id uuid)
returns public.varnok_project_ownership_transfers
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_row public.varnok_project_ownership_transfers := public.varnok_pending_transfer_for_recipient(p_request_id);
begin
  update public.varnok_project_ownership_transfers t
  set status = 'declined', responded_at = now()
  where t.id = v_row.id
  returning * into v_row;
  return v_row;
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

do $$
declare
  f text;
begin
  foreach f in array array[
    'public.list_project_members(uuid)',
    'public.remove_project_member(uuid, uuid)',
    'public.leave_project(uuid)',
    'public.invite_project_member(uuid, text, text)',
    'public.accept_project_invitation(uuid)',
    'public.decline_project_invitation(uuid)',
    'public.cancel_project_invitation(uuid)',
    'public.request_project_ownership_transfer(uuid, text, text)',
    'public.accept_project_ownership_transfer(uuid)',
    'public.decline_project_ownership_transfer(uuid)',
    'public.cancel_project_ownership_transfer(uuid)'
  ] loop
    execute format('revoke execute on function %s from public, anon', f);
    execute format('grant execute on function %s to authenticated', f);
  end loop;
end
$$;
