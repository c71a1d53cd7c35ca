-- Projects, their members, each user's active project, invitations and ownership transfers.

create table if not exists public.varnok_projects (
  id uuid primary key default gen_random_uuid(),
  owner_user_id uuid not null references auth.users (id),
  created_by_user_id uuid references auth.users (id) on delete set null,
  name text not null default 'Untitled Project',
  description text not null default '',
  kind text not null default 'project' check (kind in ('project', 'personal')),
  status text not null default 'active' check (status in ('active', 'archived')),
  color text,
  icon text not null default 'folder',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  archived_at timestamptz,
  last_opened_at timestamptz
);

create table if not exists public.varnok_project_members (
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null default 'member',
  invited_by_user_id uuid references auth.users (id) on delete set null,
  joined_at timestamptz not null default now(),
  primary key (project_id, user_id)
);
create index if not exists varnok_project_members_user on public.varnok_project_members (user_id);

create table if not exists public.varnok_user_project_preferences (
  user_id uuid primary key references auth.users (id) on delete cascade,
  active_project_id uuid references public.varnok_projects (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists public.varnok_project_invitations (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  invited_by_user_id uuid references auth.users (id) on delete set null,
  invited_user_id uuid references auth.users (id) on delete cascade,
  invited_email text not null,
  role text not null default 'member',
  status text not null default 'pending'
    check (status in ('pending', 'accepted', 'declined', 'cancelled', 'expired')),
  message text not null default '',
  expires_at timestamptz not null default now() + interval '14 days',
  created_at timestamptz not null default now(),
  responded_at timestamptz
);
create index if not exists varnok_project_invitations_project
  on public.varnok_project_invitations (project_id, status);
create index if not exists varnok_project_invitations_invitee
  on public.varnok_project_invitations (invited_user_id);

create table if not exists public.varnok_project_ownership_transfers (
  id uuid primary key default gen_random_uuid(),
  project_id uuid not null references public.varnok_projects (id) on delete cascade,
  from_user_id uuid references auth.users (id) on delete set null,
  to_user_id uuid references auth.users (id) on delete cascade,
  to_email text not null,
  status text not null default 'pending'
    check (status in ('pending', 'accepted', 'declined', 'cancelled', 'expired')),
  message text not null default '',
  expires_at timestamptz not null default now() + interval '7 days',
  created_at timestamptz not null default now(),
  responded_at timestamptz
);
create index if not exists varnok_project_transfers_project
  on public.varnok_project_ownership_transfers (project_id, status);

-- Membership tests run as definer so that policies on the members table do not recurse.
create or replace function public.varnok_is_project_member(p_project_id uuid) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
  select exists (
    select 1 from public.varnok_project_members m
    where m.project_id = p_project_id and m.user_id = auth.uid()
  )
$$;

create or replace function public.varnok_is_project_owner(p_project_id uuid) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
  select exists (
    select 1 from public.varnok_projects p
    where p.id = p_project_id and p.owner_user_id = auth.uid()
  )
$$;

revoke execute on function public.varnok_is_project_member(uuid) from public, anon;
revoke execute on function public.varnok_is_project_owner(uuid) from public, anon;
grant execute on function public.varnok_is_project_member(uuid) to authenticated;
grant execute on function public.varnok_is_project_owner(uuid) to authenticated;

-- The creator of a project becomes its owning member.
create or replace function public.varnok_add_project_owner() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  insert into public.varnok_project_members (project_id, user_id, role, invited_by_user_id)
  values (new.id, new.owner_user_id, 'owner', null)
  on conflict (project_id, user_id) do update set role = 'owner';
  return new;
end
$$;
revoke execute on function public.varnok_add_project_owner() from public, anon, authenticated;

drop trigger if exists varnok_projects_add_owner on public.varnok_projects;
create trigger varnok_projects_add_owner
  after insert on public.varnok_projects
  for each row execute function public.varnok_add_project_owner();

drop trigger if exists varnok_projects_touch on public.varnok_projects;
create trigger varnok_projects_touch
  before update on public.varnok_projects
  for each row execute function public.varnok_touch_updated_at();

drop trigger if exists varnok_preferences_touch on public.varnok_user_project_preferences;
create trigger varnok_preferences_touch
  before update on public.varnok_user_project_preferences
  for each row execute function public.varnok_touch_updated_at();

alter table public.varnok_projects enable row level security;
alter table public.varnok_project_members enable row level security;
alter table public.varnok_user_project_preferences enable row level security;
alter table public.varnok_project_invitations enable row level security;
alter table public.varnok_project_ownership_transfers enable row level security;

drop policy if exists varnok_projects_select on public.varnok_projects;
create policy varnok_projects_select on public.varnok_projects
  for select to authenticated
  using (owner_user_id = auth.uid() or public.varnok_is_project_member(id));

drop policy if exists varnok_projects_insert on public.varnok_projects;
create policy varnok_projects_insert on public.varnok_projects
  for insert to authenticated
  with check (
    owner_user_id = auth.uid()
    and (created_by_user_id is null or created_by_user_id = auth.uid())
  );

drop policy if exists varnok_projects_update on public.varnok_projects;
create policy varnok_projects_update on public.varnok_projects
  for update to authenticated
  using (owner_user_id = auth.uid())
  with check (owner_user_id = auth.uid());

drop policy if exists varnok_project_members_select on public.varnok_project_members;
create policy varnok_project_members_select on public.varnok_project_members
  for select to authenticated
  using (user_id = auth.uid() or public.varnok_is_project_member(project_id));

drop policy if exists varnok_preferences_own on public.varnok_user_project_preferences;
create policy varnok_preferences_own on public.varnok_user_project_preferences
  for all to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid());

drop policy if exists varnok_project_invitations_select on public.varnok_project_invitations;
create policy varnok_project_invitations_select on public.varnok_project_invitations
  for select to authenticated
  using (invited_user_id = auth.uid() or public.varnok_is_project_owner(project_id));

drop policy if exists varnok_project_transfers_select on public.varnok_project_ownership_transfers;
create policy varnok_project_transfers_select on public.varnok_project_ownership_transfers
  for select to authenticated
  using (
    from_user_id = auth.uid() or to_user_id = auth.uid()
    or public.varnok_is_project_owner(project_id)
  );

revoke all on table public.varnok_projects from anon, authenticated;
revoke all on table public.varnok_project_members from anon, authenticated;
revoke all on table public.varnok_user_project_preferences from anon, authenticated;
revoke all on table public.varnok_project_invitations from anon, authenticated;
revoke all on table public.varnok_project_ownership_transfers from anon, authenticated;
grant select, insert, update on table public.varnok_projects to authenticated;
grant select on table public.varnok_project_members to authenticated;
grant select, insert, update, delete on table public.varnok_user_project_preferences to authenticated;
grant select on table public.varnok_project_invitations to authenticated;
grant select on table public.varnok_project_ownership_transfers to authenticated;
