-- Shared skills: published for review by users, approved by administrators.

create table if not exists public.varnok_skills (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  version text not null default '1.0.0',
  description text not null default '',
  source text not null default 'workspace',
  status text not null default 'pending_review'
    check (status in ('pending_review', 'approved', 'validated_local', 'blocked', 'deprecated')),
  risk_level text not null default 'read_only',
  allowed_tools jsonb not null default '[]'::jsonb,
  required_connections jsonb not null default '[]'::jsonb,
  required_mcp_servers jsonb not null default '[]'::jsonb,
  manifest_json jsonb not null default '{}'::jsonb,
  created_by uuid references auth.users (id) on delete set null,
  workspace_id text,
  checksum text,
  origin_automation_id text,
  origin_task_run_id text,
  approved_at timestamptz,
  approved_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index if not exists varnok_skills_status_updated on public.varnok_skills (status, updated_at desc);

drop trigger if exists varnok_skills_touch on public.varnok_skills;
create trigger varnok_skills_touch
  before update on public.varnok_skills
  for each row execute function public.varnok_touch_updated_at();

alter table public.varnok_skills enable row level security;

drop policy if exists varnok_skills_select on public.varnok_skills;
create policy varnok_skills_select on public.varnok_skills
  for select to authenticated
  using (
    status in ('approved', 'validated_local')
    or created_by = auth.uid()
    or public.is_admin()
  );

-- Only administrators publish a skill in any state other than awaiting review.
drop policy if exists varnok_skills_insert on public.varnok_skills;
create policy varnok_skills_insert on public.varnok_skills
  for insert to authenticated
  with check (
    created_by = auth.uid()
    and approved_at is null and approved_by is null
    and (status = 'pending_review' or public.is_admin())
  );

drop policy if exists varnok_skills_admin_update on public.varnok_skills;
create policy varnok_skills_admin_update on public.varnok_skills
  for update to authenticated
  using (public.is_admin())
  with check (public.is_admin());

revoke all on table public.varnok_skills from anon, authenticated;
grant select, insert, update on table public.varnok_skills to authenticated;

create or replace function public.approve_varnok_skill(skill_id uuid, make_global boolean default false)
returns public.varnok_skills
language plpgsql security definer
set search_path = public, pg_temp
as $$
declare
  v_uid uuid := public.varnok_require_user();
  v_row public.varnok_skills;
begin
  if not public.is_admin() then
    raise exception 'not_admin' using errcode = '42501';
  end if;
  update public.varnok_skills s
  set status = 'approved',
      approved_at = now(),
      approved_by = v_uid,
      workspace_id = case when coalesce(make_global, false) then null else s.workspace_id end,
      manifest_json = s.manifest_json
        || jsonb_build_object('status', 'approved', 'enabled', true)
        || case when coalesce(make_global, false) then jsonb_build_object('workspaceId', null) else '{}'::jsonb end
  where s.id = approve_varnok_skill.skill_id
  returning * into v_row;
  if v_row.id is null then
    raise exception 'skill_not_found' using errcode = 'P0001';
  end if;
  return v_row;
end
$$;

revoke execute on function public.approve_varnok_skill(uuid, boolean) from public, anon;
grant execute on function public.approve_varnok_skill(uuid, boolean) to authenticated;
