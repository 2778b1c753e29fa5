<?xml version="1.0" encoding="utf-8" ?>
<queries version="1">
	<query name="Imports depuis une date"
		desc="Les imports de fichiers faits depuis la date choisie, les plus récents en tête."
		name_en="Imports since a date"
		desc_en="File imports made since the chosen date, newest first."
		category="Imports"
		category_en="Imports"
	>
<![CDATA[
SELECT idimport, dt, libelle, nomfic
FROM imports
WHERE dt >= :depuis
ORDER BY dt DESC
]]>
	</query>
	<param name="depuis" type="dat" label="Depuis le" />
	<field name="idimport" type="int" format="" label="N° import" total="0" count="1" groupe="0" iskey="1" allowModification="0" isInvisible="0" />
	<field name="dt" type="dat" format="dd/mm/yyyy hh:nn" label="Date" total="0" count="0" groupe="0" iskey="0" allowModification="0" isInvisible="0" />
	<field name="libelle" type="str" format="" label="Libellé" total="0" count="0" groupe="0" iskey="0" allowModification="1" isInvisible="0" />
	<field name="nomfic" type="str" format="" label="Fichier" total="0" count="0" groupe="0" iskey="0" allowModification="0" isInvisible="0" />
</queries>
