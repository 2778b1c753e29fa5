<?xml version="1.0" encoding="utf-8" ?>
<queries version="1">
	<query name="Imports d&apos;un tiers"
		desc="Les imports de fichiers d&apos;un tiers, comptés par type, depuis un nombre de jours."
		name_en="Imports of a third party"
		desc_en="File imports of a third party, counted by type, over a number of days."
		category="Imports"
		category_en="Imports"
	>
<![CDATA[
SELECT i.itype, i.idimport, i.dt, i.libelle
FROM imports i
WHERE i.idthirdparty = :idtp
  AND i.dt >= now() - make_interval(days => :jours)
  AND (:avecverrous OR i.lockeddate IS NULL)
ORDER BY i.itype, i.dt
]]>
	</query>
	<param name="idtp" type="lu_idtp" label="Tiers" />
	<param name="jours" type="int" label="Sur les derniers jours" />
	<param name="avecverrous" type="boo" label="Avec les imports verrouillés" />
	<field name="itype" type="str" format="" label="Type" total="0" count="0" groupe="1" iskey="0" allowModification="0" isInvisible="0" />
	<field name="idimport" type="int" format="" label="N° import" total="0" count="1" groupe="0" iskey="1" allowModification="0" isInvisible="0" />
	<field name="dt" type="dat" format="dd/mm/yyyy" label="Date" total="0" count="0" groupe="0" iskey="0" allowModification="0" isInvisible="0" />
	<field name="libelle" type="str" format="" label="Libellé" total="0" count="0" groupe="0" iskey="0" allowModification="0" isInvisible="0" />
</queries>
