-- Notifications addressed to one user; the procedures create them, users only read them and mark them read.

create table if not exists public.varnok_notifications (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  type text not null,
  title text not null default '',
  body text not null default '',
  payload jsonb not null default '{}'::jsonb,
  read_at timestamptz,
  created_at timestamptz not null default now()
);

create index if not exists varnok_notifications_user_created
  on public.varnok_notifications (user_id, created_at desc);

alter table public.varnok_notifications enable row level security;

drop policy if exists varnok_notifications_select_own on public.varnok_notifications;
create policy varnok_notifications_select_own on public.varnok_notifications
  for select to authenticated
  using (user_id = auth.uid());

drop policy if exists varnok_notifications_update_own on public.varnok_notifications;
create policy varnok_notifications_update_own on public.varnok_notifications
  for update to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid());

revoke all on table public.varnok_notifications from anon, authenticated;
grant select on table public.varnok_notifications to authenticated;
grant update (read_at) on table public.varnok_notifications to authenticated;

create or replace function public.varnok_notify(
  p_user_id uuid, p_type text, p_title text, p_body text, p_payload jsonb
) returns void
language sql security definer
set search_path = public, pg_temp
as $$
  insert into public.varnok_notifications (user_id, type, title, body, payload)
  values (p_user_id, p_type, p_title, p_body, coalesce(p_payload, '{}'::jsonb))
$$;

revoke execute on function public.varnok_notify(uuid, text, text, text, jsonb) from public, anon, authenticated;
