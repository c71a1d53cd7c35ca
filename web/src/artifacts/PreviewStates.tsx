import { Icon } from "../ui/Icon";
import "./artifacts.css";

export function PreviewLoading({ label }: { label: string }) {
  return (
    <div className="av-preview-loading" role="status">
      {label}
    </div>
  );
}

export interface PreviewUnavailableProps {
  message: string;
  actionLabel?: string;
  onAction?: () => void;
}

export function PreviewUnavailable({ message, actionLabel, onAction }: PreviewUnavailableProps) {
  return (
    <div className="av-preview-unavailable">
      <div className="av-preview-unavailable-box">
        <div className="av-preview-unavailable-title">Preview unavailable</div>
        <div className="av-preview-unavailable-message">{message}</div>
        {actionLabel && onAction ? (
          <button type="button" className="btn" onClick={onAction}>
            <Icon name="externalLink" size={14} />
            {actionLabel}
          </button>
        ) : null}
      </div>
    </div>
  );
}
