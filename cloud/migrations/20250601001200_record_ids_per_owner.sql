-- Record ids are kept per owner: inside a project, each member's records have ids of their own. An id one
-- member stored never collides with another member's, so nobody can take an id first that another
-- member's application will write (that write was refused, and its compare-and-set read as lost to
-- another machine), and no write or compare-and-set tells a member whether another member's id exists.
-- The machines of one user still share one id, so exactly one of them wins each claim.

alter table public.varnok_project_records drop constraint if exists varnok_project_records_project_collection_id_key;
alter table public.varnok_project_records drop constraint if exists varnok_project_records_owner_id_key;
alter table public.varnok_project_records
  add constraint varnok_project_records_owner_id_key unique (project_id, collection, owner_user_id, id);

create or replace function public.varnok_swap_project_record(
  p_collection text,
  p_id text,
  p_project_id uuid,
  p_expected jsonb,
  p_record jsonb
) returns boolean
language plpgsql security invoker
set search_path = public, pg_temp
as $$
begin
  if p_collection is null or p_id is null or p_project_id is null or p_record is null
     or jsonb_typeof(p_record) <> 'object' then
    raise exception 'invalid_record' using errcode = '22023';
  end if;
  -- The row's owner is the caller (the insert rule names it), so only the caller's own id can conflict.
  if p_expected is null or p_expected = 'null'::jsonb then
    insert into public.varnok_project_records as r (collection, id, project_id, data)
    values (p_collection, p_id, p_project_id, p_record)
    on conflict (project_id, collection, owner_user_id, id) do nothing;
    return found;
  end if;
  -- jsonb equality ignores key order and spacing: the copy the caller read is compared by value.
  update public.varnok_project_records as r
     set data = p_record
   where r.project_id = p_project_id and r.collection = p_collection and r.id = p_id
     and r.owner_user_id = auth.uid() and r.data = p_expected;
  return found;
end
$$;

revoke all on function public.varnok_swap_project_record(text, text, uuid, jsonb, jsonb) from public, anon;
grant execute on function public.varnok_swap_project_record(text, text, uuid, jsonb, jsonb) to authenticated;
