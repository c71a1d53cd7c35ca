-- Shared skills enter review whatever the client sends: a row inserted by anyone but an administrator is
-- awaiting review, carries no approval and says so in its manifest too. Approval stays with the
-- administrators' procedure; its manifest records who approved and when.

create or replace function public.varnok_skills_enter_review() returns trigger
language plpgsql security definer
set search_path = public, pg_temp
as $$
begin
  if auth.uid() is not null and not public.is_admin() then
    new.status := 'pending_review';
    new.approved_at := null;
    new.approved_by := null;
    new.manifest_json := (coalesce(new.manifest_json, '{}'::jsonb) - 'approvedAt' - 'approvedBy')
      || jsonb_build_object('status', 'pending_review');
  end if;
  return new;
end
$$;

drop trigger if exists varnok_skills_enter_review on public.varnok_skills;
create trigger varnok_skills_enter_review
  before insert on public.varnok_skills
  for each row execute function public.varnok_skills_enter_review();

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
        || jsonb_build_object('status', 'approved', 'enabled', true, 'approvedAt', to_jsonb(now()), 'approvedBy', v_uid::text)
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
revoke execute on function public.varnok_skills_enter_review() from public, anon, authenticated;
