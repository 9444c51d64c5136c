/**
 * What each error code of the server means for the user and what to do, in French and English.
 * The codes are the server's table (generated/error-codes.json); a family such as "HTTP_" stands
 * for every code it begins ("HTTP_429"). {{arg}} is the code's detail: a name, a path or a number.
 */
export const errorSentences: Record<string, readonly [fr: string, en: string]> = {
  ABORTED: ['Le transfert a été interrompu. Réessayez.', 'The transfer was stopped. Try again.'],
  ACTION_UNKNOWN: ['Action inconnue. Rechargez la page.', 'Unknown action. Reload the page.'],
  AGENT_BUSY: ["L'assistant travaille déjà.", 'The assistant is already working.'],
  AGENT_TIMEOUT: [
    "L'assistant a mis trop de temps et s'est arrêté. Reformulez ou découpez la demande.",
    'The assistant took too long and stopped. Rephrase or split the request.',
  ],
  AGENT_TOO_MANY_STEPS: [
    "L'assistant a fait trop d'étapes sans finir. Donnez-lui une demande plus précise.",
    'The assistant took too many steps without finishing. Give it a more precise request.',
  ],
  API_KEY_MISSING: ['Clé manquante : {{arg}} (Réglages).', 'Missing key: {{arg}} (Settings).'],
  APPROVAL_NOT_FOUND: [
    "Cette demande d'accord n'existe plus. Rechargez la conversation.",
    'This approval request no longer exists. Reload the conversation.',
  ],
  APP_RESTARTED: [
    'Le studio a redémarré pendant cette tâche. Relancez-la.',
    'The studio restarted during this job. Start it again.',
  ],
  AUDIO_CLIP_NOT_FOUND: [
    "Ce clip audio n'existe plus. Rechargez le projet.",
    'This audio clip no longer exists. Reload the project.',
  ],
  AUDIO_FILE_MISSING: [
    'Fichier audio introuvable : {{arg}}. Remettez-le ou retirez-le du montage.',
    'Audio file not found: {{arg}}. Put it back or remove it from the montage.',
  ],
  BACKUP_ENDPOINT_HTTPS: [
    "L'adresse du service de stockage doit commencer par https:// et nommer un serveur.",
    'The storage service address must start with https:// and name a server.',
  ],
  BACKUP_HOST_INVALID: [
    "Serveur SFTP invalide : écrivez un nom d'hôte, éventuellement suivi de :port.",
    'Invalid SFTP server: write a host name, optionally followed by :port.',
  ],
  BACKUP_ID_INVALID: [
    'Identifiant de destination invalide. Recréez la destination dans les Réglages.',
    'Invalid destination id. Create the destination again in Settings.',
  ],
  BACKUP_KNOWN_HOSTS_MISSING: [
    "Le serveur SFTP n'est pas encore connu de cet ordinateur : connectez-vous-y une fois avec ssh dans un terminal et acceptez sa clé, puis réessayez.",
    'This computer does not know the SFTP server yet: connect to it once with ssh in a terminal and accept its key, then try again.',
  ],
  BACKUP_NAME_INVALID: [
    'Donnez à la destination un nom de 1 à 80 caractères.',
    'Give the destination a name of 1 to 80 characters.',
  ],
  BACKUP_NOT_CONNECTED: ["Connectez d'abord ce drive.", 'Connect this drive first.'],
  BACKUP_NOT_FOUND: [
    "Cette destination de sauvegarde n'existe plus. Choisissez-en une autre dans les Réglages.",
    'This backup destination no longer exists. Choose another one in Settings.',
  ],
  BACKUP_NO_OAUTH: [
    "Ce type de destination n'a pas de connexion par navigateur : saisissez ses identifiants.",
    'This kind of destination has no browser sign-in: enter its credentials.',
  ],
  BACKUP_PATH_INVALID: [
    'Chemin ou bucket invalide : lettres, chiffres, espaces, _ . - et /, sans « .. ».',
    'Invalid path or bucket: letters, digits, spaces, _ . - and /, without “..”.',
  ],
  BACKUP_REMOTE_INVALID: [
    'Nom de remote rclone invalide : lettres, chiffres, - et _ seulement, sans - au début.',
    'Invalid rclone remote name: letters, digits, - and _ only, not starting with -.',
  ],
  BACKUP_S3_INCOMPLETE: [
    "Renseignez le bucket et la clé d'accès de ce stockage S3.",
    'Fill in the bucket and the access key of this S3 storage.',
  ],
  BACKUP_SECRET_MISSING: [
    'Saisissez la clé secrète de cette destination.',
    'Enter the secret key of this destination.',
  ],
  BACKUP_TYPE_INVALID: [
    'Type de destination inconnu. Choisissez-en un dans la liste.',
    'Unknown destination type. Choose one from the list.',
  ],
  BACKUP_UNREACHABLE: [
    'La destination de sauvegarde ne répond pas. Vérifiez la connexion et ses réglages.',
    'The backup destination does not answer. Check the connection and its settings.',
  ],
  BODY_INVALID: [
    "La demande n'a pas pu être lue. Rechargez la page et réessayez.",
    'The request could not be read. Reload the page and try again.',
  ],
  BUDGET_EXCEEDED: [
    'Cet appel payant dépasserait le plafond de dépenses ({{arg}}). Relevez le plafond dans les Réglages ou attendez le mois prochain.',
    'This paid call would pass the spending cap ({{arg}}). Raise the cap in Settings or wait for next month.',
  ],
  BPM_INVALID: ['Choisissez un tempo entre 10 et 300 BPM.', 'Choose a tempo between 10 and 300 BPM.'],
  CANCELLED: ['Annulé.', 'Cancelled.'],
  CHARACTER_NOT_FOUND: [
    "Ce personnage n'existe plus. Rechargez le projet.",
    'This character no longer exists. Reload the project.',
  ],
  CLAUDE_BAD_RESPONSE: ['Réponse illisible de Claude. Réessayez.', "Claude's reply could not be read. Try again."],
  CLAUDE_CODE_ERROR: [
    "Claude Code a échoué. Vérifiez qu'il est connecté à votre compte, puis réessayez.",
    'Claude Code failed. Check that it is signed in to your account, then try again.',
  ],
  CLAUDE_CODE_MISSING: [
    "Claude Code n'est pas installé. Installez-le ou choisissez un autre assistant dans les Réglages.",
    'Claude Code is not installed. Install it or choose another assistant in Settings.',
  ],
  CLAUDE_HTTP_: [
    'Claude a refusé la demande. Vérifiez la clé Anthropic dans les Réglages ou réessayez plus tard.',
    'Claude refused the request. Check the Anthropic key in Settings or try again later.',
  ],
  CLAUDE_REFUSED: [
    'Claude a refusé de répondre à cette demande. Reformulez-la.',
    'Claude declined to answer this request. Rephrase it.',
  ],
  CLIP_DURATION_INVALID: [
    "Le plan {{arg}} du montage n'a pas de durée. Corrigez sa durée ou sa coupe.",
    'Clip {{arg}} of the montage has no duration. Fix its length or its trim.',
  ],
  CLIP_FILE_MISSING: [
    'Fichier introuvable : {{arg}}. Remettez-le ou retirez ce plan du montage.',
    'File not found: {{arg}}. Put it back or remove this clip from the montage.',
  ],
  CLIP_NOT_FOUND: ["Ce clip n'existe plus. Rechargez le projet.", 'This clip no longer exists. Reload the project.'],
  CLIP_WITHOUT_TAKE: [
    "Le plan {{arg}} du montage n'a pas de prise choisie. Choisissez-en une dans l'onglet Plans.",
    'Clip {{arg}} of the montage has no selected take. Choose one in the Shots tab.',
  ],
  COMFYUI_EXITED: [
    "ComfyUI s'est arrêté. Consultez son journal, puis relancez-le depuis le tableau de bord.",
    'ComfyUI stopped. Read its log, then start it again from the dashboard.',
  ],
  COMFYUI_NOT_INSTALLED: [
    "ComfyUI n'est pas installé. Installez-le depuis « Modèles et outils ».",
    'ComfyUI is not installed. Install it from “Models and tools”.',
  ],
  COMFYUI_TIMEOUT: [
    "ComfyUI n'a pas démarré à temps. Réessayez ; consultez son journal si cela persiste.",
    'ComfyUI did not start in time. Try again; read its log if it persists.',
  ],
  COMFY_NO_HOST: [
    "Aucun serveur ComfyUI allumé n'a les modèles et les nœuds de ce travail. Vérifiez les serveurs dans Services.",
    'No ComfyUI server that is on has the models and nodes this job needs. Check the servers in Services.',
  ],
  COMFYUI_UNREACHABLE: [
    'ComfyUI ne répond plus. Relancez-le depuis le tableau de bord.',
    'ComfyUI no longer answers. Start it again from the dashboard.',
  ],
  COMFY_DOWNLOAD_FAILED: [
    "Le résultat n'a pas pu être récupéré depuis ComfyUI. Relancez la génération.",
    'The result could not be fetched from ComfyUI. Run the generation again.',
  ],
  COMFY_EXECUTION_ERROR: [
    'ComfyUI a échoué pendant la génération. Consultez le journal de la tâche.',
    "ComfyUI failed during the generation. Read the job's log.",
  ],
  COMFY_UPLOAD_FAILED: [
    "Une image de référence n'a pas pu être envoyée à ComfyUI. Réessayez.",
    'A reference image could not be sent to ComfyUI. Try again.',
  ],
  COMFY_WORKFLOW_REJECTED: [
    'ComfyUI a refusé le graphe : un nœud ou un modèle manque. Vérifiez les installations dans « Modèles et outils ».',
    'ComfyUI rejected the graph: a node or a model is missing. Check the installs in “Models and tools”.',
  ],
  COMPONENT_MISSING: [
    'Composant manquant : {{arg}}. Installez-le depuis « Modèles et outils ».',
    'Missing component: {{arg}}. Install it from “Models and tools”.',
  ],
  COMPONENT_UNKNOWN: [
    'Composant inconnu. Rechargez la liste des modèles et outils.',
    'Unknown component. Reload the list of models and tools.',
  ],
  DESKTOP_ONLY: ["Disponible dans l'application de bureau seulement.", 'Available in the desktop app only.'],
  DESKTOP_UNAVAILABLE: [
    "La fenêtre du studio n'a pas pu s'ouvrir. Lancez le studio en mode navigateur.",
    'The studio window could not open. Start the studio in browser mode.',
  ],
  DOWNLOAD_URL_NOT_HTTPS: [
    "Le service a renvoyé une adresse de téléchargement non sécurisée ; le fichier n'a pas été récupéré.",
    'The service returned an insecure download address; the file was not fetched.',
  ],
  ENGINE_KIND_MISMATCH: [
    'Ce moteur ne produit pas ce genre de son. Choisissez un moteur adapté.',
    'This engine does not make this kind of sound. Choose a suitable engine.',
  ],
  ENGINE_UNKNOWN: ['Moteur inconnu. Choisissez-en un dans la liste.', 'Unknown engine. Choose one from the list.'],
  EXECUTABLE_UNKNOWN: [
    'Le studio ne trouve pas son propre programme. Relancez-le depuis son emplacement installé.',
    'The studio cannot find its own program. Start it again from where it is installed.',
  ],
  FFMPEG_MISSING: [
    'ffmpeg est introuvable. Installez-le depuis « Modèles et outils ».',
    'ffmpeg cannot be found. Install it from “Models and tools”.',
  ],
  FILE_NOT_FOUND: [
    'Fichier introuvable. Il a peut-être été déplacé ou archivé.',
    'File not found. It may have been moved or archived.',
  ],
  FILE_TYPE_REFUSED: ['Type de fichier refusé : {{arg}}', 'File type refused: {{arg}}'],
  FOLDER_INVALID: [
    'Dossier inconnu. Choisissez un dossier de la médiathèque.',
    'Unknown folder. Choose a folder of the media library.',
  ],
  HISTORY_CONFLICT: [
    "Ce retour en arrière écraserait une modification faite depuis ({{arg}}). L'historique a été rechargé.",
    'Going back would overwrite a change made since ({{arg}}). The history was reloaded.',
  ],
  HISTORY_ENTRY_NOT_FOUND: [
    "Ce point de l'historique n'existe plus. Rechargez l'historique.",
    'This point of the history no longer exists. Reload the history.',
  ],
  HOST_CA_INVALID: [
    "Le fichier d'autorité de certification doit être un chemin absolu.",
    'The certificate authority file must be an absolute path.',
  ],
  HOST_ID_INVALID: [
    'Identifiant de serveur invalide : 1 à 24 lettres minuscules ou chiffres, unique, autre que « local ».',
    'Invalid server id: 1 to 24 lower-case letters or digits, unique, other than “local”.',
  ],
  HOST_NAME_INVALID: [
    'Donnez au serveur un nom de 1 à 80 caractères.',
    'Give the server a name of 1 to 80 characters.',
  ],
  HOST_NOT_FOUND: [
    "Ce serveur n'existe plus. Choisissez-en un autre dans les Réglages.",
    'This server no longer exists. Choose another one in Settings.',
  ],
  HOST_NO_MODEL: [
    'Le serveur de modèles {{arg}} ne propose aucun modèle. Chargez-en un sur ce serveur, puis testez-le.',
    'The model server {{arg}} offers no model. Load one on that server, then test it.',
  ],
  HOST_OFF: [
    'Le serveur {{arg}} est désactivé. Activez-le dans les Réglages ou choisissez-en un autre.',
    'The server {{arg}} is switched off. Switch it on in Settings or choose another one.',
  ],
  HOST_UNREACHABLE: [
    "Le serveur ne répond pas ({{arg}}). Vérifiez qu'il tourne, son adresse et son fichier d'autorité de certification.",
    'The server does not answer ({{arg}}). Check that it runs, its address and its certificate authority file.',
  ],
  HOST_URL_INVALID: [
    "Adresse de serveur invalide : http:// ou https:// suivi d'un hôte, sans identifiant ni paramètres.",
    'Invalid server address: http:// or https:// followed by a host, without user name or query.',
  ],
  HTTP_: [
    'Le service distant a renvoyé une erreur. Vérifiez sa clé dans les Réglages ou réessayez plus tard.',
    'The remote service returned an error. Check its key in Settings or try again later.',
  ],
  INSTALL_INCOMPLETE: [
    "L'installation de {{arg}} n'est pas complète. Relancez-la depuis « Modèles et outils ».",
    'The install of {{arg}} is not complete. Run it again from “Models and tools”.',
  ],
  INSTALL_NO_SPACE: [
    "Pas assez d'espace pour cette installation : il faut {{arg1}} Go sur le volume des modèles et {{arg2}} Go sont libres. Libérez de la place, puis réessayez.",
    'Not enough space for this install: it needs {{arg1}} GB on the models volume and {{arg2}} GB are free. Free some space, then try again.',
  ],
  JOB_NOT_FOUND: ["Cette tâche n'existe plus.", 'This job no longer exists.'],
  JOB_NOT_RETRYABLE: [
    'Seul un téléchargement échoué, en pause ou interrompu peut être relancé.',
    'Only a failed, paused or interrupted download can be retried.',
  ],
  KEYCHAIN_ERROR: [
    "Le trousseau du système a refusé l'accès. Déverrouillez-le, puis réessayez.",
    'The system keychain refused access. Unlock it, then try again.',
  ],
  KIND_INVALID: [
    'Genre de son inconnu : musique, voix ou bruitage.',
    'Unknown kind of sound: music, voice or sound effect.',
  ],
  LANG_INVALID: [
    'Code de langue invalide. Écrivez un code comme fr ou en.',
    'Invalid language code. Write a code such as fr or en.',
  ],
  LIMIT_EXCEEDED: [
    "C'est trop long ou trop nombreux pour le studio. Raccourcissez ou envoyez-en moins à la fois.",
    'This is too long or too many for the studio. Shorten it or send fewer at once.',
  ],
  LINK_REFUSED: ['Lien refusé.', 'Link refused.'],
  LLM_BAD_RESPONSE: [
    'Réponse illisible du modèle de langage. Réessayez ou changez de modèle.',
    "The language model's reply could not be read. Try again or change the model.",
  ],
  LLM_HTTP_: [
    'Le modèle de langage a refusé la demande. Vérifiez son adresse et sa clé dans les Réglages.',
    'The language model refused the request. Check its address and key in Settings.',
  ],
  LLM_TIMEOUT: [
    "Le modèle local n'a pas démarré à temps. Réessayez ; choisissez un modèle plus léger si cela persiste.",
    'The local model did not start in time. Try again; choose a lighter model if it persists.',
  ],
  LLM_UNAVAILABLE: [
    "Aucun modèle local n'est disponible. Installez-en un depuis « Modèles et outils ».",
    'No local model is available. Install one from “Models and tools”.',
  ],
  MEDIA_TIMEOUT: [
    'Le traitement du média a pris trop de temps et a été arrêté. Réessayez.',
    'Processing the media took too long and was stopped. Try again.',
  ],
  MEDIA_UNREADABLE: [
    "Ce fichier n'est pas un média lisible. Vérifiez qu'il n'est pas abîmé.",
    'This file is not readable media. Check that it is not damaged.',
  ],
  MEMORY_TOO_LARGE: [
    "Cette tâche demande {{arg1}} Go de mémoire et cette machine n'en a que {{arg2}} Go en tout : elle ne pourra jamais tourner ici. Choisissez un moteur plus léger ou une autre machine.",
    'This job needs {{arg1}} GB of memory and this machine has only {{arg2}} GB in all: it can never run here. Choose a lighter engine or another machine.',
  ],
  MESSAGE_INVALID: ['Écrivez un message (20 000 caractères au plus).', 'Write a message (20,000 characters at most).'],
  NUMBER_OUT_OF_RANGE: [
    "Valeur hors des limites qu'un film emploie : {{arg}}.",
    'Value outside what a film uses: {{arg}}.',
  ],
  MULTIPART_REQUIRED: [
    "L'envoi de fichiers a échoué. Rechargez la page et réessayez.",
    'The file upload failed. Reload the page and try again.',
  ],
  NAME_INVALID: ['Donnez un nom valide (ni vide, ni trop long).', 'Give a valid name (neither empty nor too long).'],
  NOT_A_VIDEO: ['Choisissez une vidéo pour extraire des images.', 'Choose a video to extract frames from.'],
  NOT_FOUND: ['Introuvable.', 'Not found.'],
  NOTHING_TO_REDO: ['Rien à rétablir.', 'Nothing to redo.'],
  NOTHING_TO_UNDO: ['Rien à annuler.', 'Nothing to undo.'],
  NO_OUTPUT: [
    "Rien n'a été produit. Consultez le journal de la tâche et réessayez.",
    "Nothing was produced. Read the job's log and try again.",
  ],
  PANIC: [
    'Erreur interne du studio. Réessayez ; si cela persiste, redémarrez le studio.',
    'Internal error of the studio. Try again; if it persists, restart the studio.',
  ],
  PARENT_INVALID: [
    'Un projet ne peut être rangé que dans un espace, et un espace dans aucun autre.',
    'A project can only be placed in a space, and a space in none.',
  ],
  PATH_INVALID: ['Chemin refusé : choisissez un fichier du projet.', 'Path refused: choose a file of the project.'],
  PATH_NOT_ABSOLUTE: ['Écrivez des dossiers complets, commençant par /.', 'Write full folder paths, starting with /.'],
  PROJECT_CORRUPT: [
    'Le fichier de ce projet est abîmé. Restaurez-le depuis une sauvegarde.',
    "This project's file is damaged. Restore it from a backup.",
  ],
  PROJECT_NOT_FOUND: ["Ce projet n'existe plus.", 'This project no longer exists.'],
  PROMPT_REQUIRED: ['Décrivez ce que vous voulez générer.', 'Describe what you want to generate.'],
  PROVIDER_UNAVAILABLE: [
    'Assistant indisponible : {{arg}}. Choisissez-en un autre dans les Réglages.',
    'Assistant unavailable: {{arg}}. Choose another one in Settings.',
  ],
  RCLONE_OBSCURE_FAILED: [
    "rclone n'a pas pu préparer le mot de passe. Vérifiez son installation dans « Modèles et outils ».",
    'rclone could not prepare the password. Check its install in “Models and tools”.',
  ],
  RENDER_MEMORY_OUT_OF_RANGE: [
    'La mémoire des rendus se règle de {{arg1}} à {{arg2}} Mio.',
    'The render memory is set between {{arg1}} and {{arg2}} MiB.',
  ],
  REPLICATE_CANCELED: ['La génération a été annulée chez Replicate.', 'The generation was cancelled at Replicate.'],
  REPLICATE_FAILED: [
    'Replicate a échoué pendant la génération. Modifiez la demande ou réessayez.',
    'Replicate failed during the generation. Change the request or try again.',
  ],
  REPLICATE_MODEL_INVALID: [
    'Modèle Replicate invalide : écrivez-le sous la forme propriétaire/nom (Réglages).',
    'Invalid Replicate model: write it as owner/name (Settings).',
  ],
  REPLY_INVALID: [
    'Le service distant a renvoyé une réponse illisible. Réessayez plus tard.',
    'The remote service returned an unreadable reply. Try again later.',
  ],
  REPLY_TOO_LARGE: [
    'La réponse du service dépasse la taille admise. Réessayez avec une demande plus petite.',
    "The service's reply is larger than allowed. Try again with a smaller request.",
  ],
  RESTORE_NOT_A_PROJECT: [
    "Ce dossier de la sauvegarde n'est pas un projet. Choisissez-en un autre.",
    'This folder of the backup is not a project. Choose another one.',
  ],
  ROUTE_NOT_FOUND: [
    "Cette adresse de l'API n'existe pas. Rechargez la page : le studio a peut-être été mis à jour.",
    'This API address does not exist. Reload the page: the studio may have been updated.',
  ],
  ROLE_INVALID: [
    'Rôle de média inconnu. Choisissez-en un dans la liste.',
    'Unknown media role. Choose one from the list.',
  ],
  SECONDS_INVALID: ['Choisissez une durée de 1 à 1000 secondes.', 'Choose a length of 1 to 1000 seconds.'],
  SECRET_INVALID: [
    'Clé refusée : une seule ligne, 512 caractères au plus.',
    'Key refused: one line, 512 characters at most.',
  ],
  SET_NOT_FOUND: ["Ce décor n'existe plus. Rechargez le projet.", 'This set no longer exists. Reload the project.'],
  SHARE_NOT_CONFIGURED: [
    'Configurez le serveur de partage dans les Réglages.',
    'Configure the sharing server in Settings.',
  ],
  SHARE_SETTINGS_INVALID: [
    "Réglages de partage invalides : vérifiez l'hôte SSH et le dossier distant.",
    'Invalid sharing settings: check the SSH host and the remote folder.',
  ],
  SHARE_URL_HTTPS: [
    "L'adresse publique du partage doit commencer par https://.",
    'The public sharing address must start with https://.',
  ],
  SHOT_NOT_FOUND: ["Ce plan n'existe plus. Rechargez le projet.", 'This shot no longer exists. Reload the project.'],
  START_IMAGE_REQUIRED: [
    "Choisissez d'abord une image de départ pour ce plan.",
    'Choose a start image for this shot first.',
  ],
  TARGET_INVALID: ['Choisissez quoi afficher.', 'Choose what to show.'],
  TIMELINE_EMPTY: ['La timeline est vide.', 'The timeline is empty.'],
  TIMES_INVALID: ['Donnez de 1 à 200 instants à extraire.', 'Give 1 to 200 moments to extract.'],
  TOOL_UNKNOWN: ["Outil inconnu de l'assistant.", 'Unknown assistant tool.'],
  UNKNOWN_SECRET: ['Clé inconnue. Choisissez-en une dans les Réglages.', 'Unknown key. Choose one in Settings.'],
  UPLOAD_INTERRUPTED: ["L'envoi a été interrompu. Réessayez.", 'The upload was interrupted. Try again.'],
  VERSION_CONFLICT: [
    'Le projet a changé entre-temps : votre modification a été refusée pour ne rien écraser. Rechargez-le et refaites-la.',
    'The project changed in the meantime: your edit was refused so that nothing is overwritten. Reload it and make the edit again.',
  ],
  VOICE_ID_REQUIRED: ['Choisissez une voix ElevenLabs dans les Réglages.', 'Choose an ElevenLabs voice in Settings.'],
};
