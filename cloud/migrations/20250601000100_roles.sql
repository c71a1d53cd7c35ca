-- Shared helpers and user roles.

create or replace function public.varnok_touch_updated_at() returns trigger
language plpgsql
as $$
begin
  new.updated_at := now();
  return new;
end
$$;

create table if not exists public.varnok_user_roles (
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null,
  created_at timestamptz not null default now(),
  primary key (user_id, role)
);

alter table public.varnok_user_roles enable row level security;

drop policy if exists varnok_user_roles_select_own on public.varnok_user_roles;
create policy varnok_user_roles_select_own on public.varnok_user_roles
  for select to authenticated
  using (user_id = auth.uid());

revoke all on table public.varnok_user_roles from anon, authenticated;
grant select on table public.varnok_user_roles to authenticated;

create or replace function public.current_user_roles() returns text[]
language sql stable security definer
set search_path = public, pg_temp
as $$
  select coalesce(array_agg(r.role order by r.role), '{}'::text[])
  from public.varnok_user_roles r
  where r.user_id = auth.uid()
$$;

create or replace function public.is_admin() returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
  select exists (
    select 1 from public.varnok_user_roles r
    where r.user_id = auth.uid() and r.role = 'admin'
  )
$$;

revoke execute on function public.current_user_roles() from public, anon;
revoke execute on function public.is_admin() from public, anon;
grant execute on function public.current_user_roles() to authenticated;
grant execute on function public.is_admin() to authenticated;
