import { Icon } from "../../ui/Icon";
import { openExternalUrl } from "../open-url";
import { formatCompactCount, formatLocalDateTime, httpsUrl, parseCardJson, recordField, textField, X_WEB } from "./format";
import "./cards.css";

function OpenOnX({ link }: { link: string }) {
  return (
    <button type="button" className="card-button x-card__open" onClick={() => void openExternalUrl(link)}>
      Open on X
    </button>
  );
}

/** A picture named by the card, opened in the browser on a click: the page itself loads nothing from it. */
function ImageLink({ link }: { link: string }) {
  return (
    <button type="button" className="card-button x-card__media-link" title={link} onClick={() => void openExternalUrl(link)}>
      Open image
    </button>
  );
}

function Counts({ items }: { items: [unknown, string][] }) {
  return (
    <div className="x-card__counts">
      {items.map(([value, label]) => (
        <span key={label}>{`${formatCompactCount(value)}${label}`}</span>
      ))}
    </div>
  );
}

export function XPostCard({ raw }: { raw: string }) {
  const card = parseCardJson(raw);
  const author = recordField(card.author);
  const metrics = recordField(card.metrics);
  const username = textField(author.username);
  const handle = username ? `@${username}` : textField(author.name) || "X post";
  const id = textField(card.id);
  const link = httpsUrl(card.url) ?? (id ? `${X_WEB}/i/web/status/${encodeURIComponent(id)}` : undefined);
  const media = httpsUrl(card.mediaPreviewUrl);
  const created = formatLocalDateTime(card.createdAt);
  return (
    <div className="message-card x-card" data-testid="x-post-card">
      <div className="x-card__header">
        <Icon name="message" size={20} />
        <div className="x-card__who">
          <div className="x-card__name">{textField(author.name) || handle}</div>
          <div className="x-card__handle">{created ? `${handle} · ${created}` : handle}</div>
        </div>
        {link && <OpenOnX link={link} />}
      </div>
      <div className="x-card__text">{textField(card.text)}</div>
      {media && <ImageLink link={media} />}
      <Counts
        items={[
          [metrics.reply_count, " replies"],
          [metrics.retweet_count, " reposts"],
          [metrics.like_count, " likes"],
          [metrics.impression_count, " views"],
        ]}
      />
    </div>
  );
}

export function XUserCard({ raw }: { raw: string }) {
  const card = parseCardJson(raw);
  const metrics = recordField(card.metrics);
  const username = textField(card.username);
  const id = textField(card.id);
  const handle = username ? `@${username}` : id || "X user";
  const link =
    httpsUrl(card.url) ?? (username ? `${X_WEB}/${encodeURIComponent(username)}` : id ? `${X_WEB}/i/user/${encodeURIComponent(id)}` : undefined);
  const name = `${textField(card.name) || handle}${card.verified === true ? " ✓" : ""}`;
  return (
    <div className="message-card x-card" data-testid="x-user-card">
      <div className="x-card__header">
        <Icon name="user" size={28} />
        <div className="x-card__who">
          <div className="x-card__name">{name}</div>
          <div className="x-card__handle">{handle}</div>
        </div>
        {link && <OpenOnX link={link} />}
      </div>
      {textField(card.description) && <div className="x-card__text">{textField(card.description)}</div>}
      <Counts
        items={[
          [metrics.followers_count, " followers"],
          [metrics.following_count, " following"],
          [metrics.tweet_count, " posts"],
        ]}
      />
    </div>
  );
}

const SCHEDULED_COLOUR: Record<string, string> = {
  sent: "var(--success)",
  failed: "var(--danger)",
  cancelled: "var(--text-hint)",
};

export function XScheduledPostCard({ raw }: { raw: string }) {
  const card = parseCardJson(raw);
  const status = textField(card.status) || "pending";
  const colour = SCHEDULED_COLOUR[status] ?? "var(--warning)";
  const when = formatLocalDateTime(card.scheduledFor) || "unknown time";
  const postId = textField(card.xPostId);
  const error = textField(card.error);
  return (
    <div className="message-card x-card" data-testid="x-scheduled-post-card">
      <div className="x-card__header">
        <span style={{ color: colour }}>
          <Icon name="calendar" size={18} />
        </span>
        <div className="x-card__name">Scheduled X post</div>
        <span className="message-card__status" style={{ color: colour }}>
          {status}
        </span>
      </div>
      <div className="x-card__handle">{`Scheduled for ${when}`}</div>
      <div className="x-card__text">{textField(card.content)}</div>
      {postId && <OpenOnX link={`${X_WEB}/i/web/status/${encodeURIComponent(postId)}`} />}
      {error && <div className="message-card__error">{error}</div>}
    </div>
  );
}
