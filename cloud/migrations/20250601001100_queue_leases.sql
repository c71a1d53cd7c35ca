-- Compare-and-set on a project record: machines of one user that share a project claim queue items,
-- their leases and schedule due times through it, so exactly one of them wins each claim. It runs as the
-- caller, so the row rules of varnok_project_records decide what may be read and written; ids are unique
-- within a project, so the project is part of the key.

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
  if p_expected is null or p_expected = 'null'::jsonb then
    insert into public.varnok_project_records as r (collection, id, project_id, data)
    values (p_collection, p_id, p_project_id, p_record)
    on conflict (project_id, collection, id) do nothing;
    return found;
  end if;
  -- jsonb equality ignores key order and spacing: the copy the caller read is compared by value.
  update public.varnok_project_records as r
     set data = p_record
   where r.project_id = p_project_id and r.collection = p_collection and r.id = p_id and r.data = p_expected;
  return found;
end
$$;

revoke all on function public.varnok_swap_project_record(text, text, uuid, jsonb, jsonb) from public, anon;
grant execute on function public.varnok_swap_project_record(text, text, uuid, jsonb, jsonb) to authenticated;
